// Which entries the XML signatures of a package cover, and whether a save changes one of them.
#include "engine/common/Signatures.h"

#include "engine/AsciiCase.h"
#include "engine/package/PackageParts.h"
#include "engine/package/XmlPart.h"
#include "engine/package/ZipReader.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace quillset::engine::signatures {

namespace {

// These are the namespaces and the content type that elements and content-type entries are matched
// against. isElement matches by namespace, not prefix, so any prefix a document uses works.
constexpr std::string_view kDigitalSignatureNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kPackageSignatureNs = "http://schemas.openxmlformats.org/package/2006/digital-signature";
constexpr std::string_view kSignatureContentType =
    "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml";
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";

// Both the local name and the resolved namespace must match, so a prefixed ds:Reference and an
// unprefixed Reference in the default namespace are the same element.
bool isElement(pugi::xml_node node, std::string_view ns, std::string_view name)
{
    return node.type() == pugi::node_element && XmlPart::localName(node) == name && XmlPart::namespaceView(node) == ns;
}

// Every element below root down to a depth where references and their transforms are (a reference is at
// most four levels down, its relationship selections three below it), without recursion: the namespace
// lookups walk up the ancestors, so a hostile nesting must not be followed further.
template <typename Visit>
void forEachElement(pugi::xml_node root, Visit visit)
{
    // Children of root are at depth 1. An element at depth 10 is still visited, but its children
    // are not.
    constexpr int kMaxDepth = 10;
    int depth = 1;
    // The walk is pre-order: it descends to the first child while the cap allows, and otherwise
    // climbs to the nearest ancestor that has a next sibling.
    for (pugi::xml_node node = root.first_child(); node;) {
        if (node.type() == pugi::node_element)
            visit(node);
        if (node.first_child() && depth < kMaxDepth) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbing stops at root, so root's own siblings are never visited.
        while (node && node != root && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        // Reaching root, or a null node, means every subtree has been walked.
        if (!node || node == root)
            break;
        node = node.next_sibling();
    }
}

// The relationships a reference's transforms select, if a relationship transform is among them.
void readTransforms(pugi::xml_node reference, Reference& out)
{
    // Any relationship selection anywhere under the reference marks the reference selected.
    forEachElement(reference, [&](pugi::xml_node element) {
        if (isElement(element, kPackageSignatureNs, "RelationshipReference")) {
            out.selected = true;
            out.sourceIds.insert(element.attribute("SourceId").value());
        } else if (isElement(element, kPackageSignatureNs, "RelationshipsGroupReference")) {
            out.selected = true;
            out.sourceTypes.insert(element.attribute("SourceType").value());
        }
    });
}

// Any failure to read the entry, including one over kMaxPackagePart, gives nullopt, and
// signatureCovers counts that as covering.
std::optional<std::string> readEntry(const zip::Reader& reader, const zip::Entry& entry)
{
    try {
        return reader.read(entry, package::kMaxPackagePart);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The part names the content types give the signature type (overrides and defaults by extension).
struct SignatureTypes {
    std::set<std::string> parts, extensions;
};

SignatureTypes signatureTypes(const std::string& contentTypes)
{
    SignatureTypes types;
    // Most packages name no signature type: no second parse of their content types.
    auto sameLetter = [](char a, char b) { return lowerAscii(a) == b; };
    // The search is case-insensitive: each content byte is lowered and compared with the
    // all-lowercase constant, so the type is found in any case. Without it the result is empty,
    // and packageSignatures looks only at the signature folder.
    if (std::search(contentTypes.begin(), contentTypes.end(), kSignatureContentType.begin(),
                    kSignatureContentType.end(), sameLetter) == contentTypes.end())
        return types;
    try {
        XmlPart xml("[Content_Types].xml", contentTypes, package::kMaxPackageMarkup);
        for (pugi::xml_node node : xml.root().children()) {
            // ContentType is lowered before the comparison. An Override names a part, kept as its
            // part key, and a Default names an extension, kept lowered.
            if (asciiLowered(node.attribute("ContentType").value()) != kSignatureContentType)
                continue;
            if (xml.is(node, kContentTypesNs, "Override"))
                types.parts.insert(package::partKey(node.attribute("PartName").value()));
            else if (xml.is(node, kContentTypesNs, "Default"))
                types.extensions.insert(asciiLowered(node.attribute("Extension").value()));
        }
    } catch (const PartError&) {
    }
    // A content types part that fails to parse leaves whatever types were gathered before the
    // failure.
    return types;
}

// Whether an entry name's part key begins with the signature folder, without making the key.
bool inSignatureFolder(std::string_view name)
{
    // Leading slashes and backslashes are skipped, and a backslash counts as a slash, so
    // "\_XMLSignatures\sig1.xml" matches just as "_xmlsignatures/sig1.xml" does.
    constexpr std::string_view kFolder = "_xmlsignatures/";
    std::size_t start = name.find_first_not_of("/\\");
    // A name made only of separators, or shorter than the folder once they are skipped, is not in
    // it.
    if (start == std::string_view::npos || name.size() - start < kFolder.size())
        return false;
    return std::ranges::equal(name.substr(start, kFolder.size()), kFolder,
                              [](char a, char b) { return (a == '\\' ? '/' : lowerAscii(a)) == b; });
}

bool isPackageSignature(const std::string& key, const SignatureTypes& types)
{
    // A relationships part is never a signature, even when the content types give it the signature
    // type.
    if (key.ends_with(".rels"))
        return false;
    std::size_t dot = key.rfind('.');
    // A part counts in three ways: as an .xml part under the signature folder, as a part named by
    // an Override, or by the extension after the last dot of its last segment having a Default. So
    // "docprops/a.sig" counts when "sig" has a Default.
    return (key.starts_with("_xmlsignatures/") && key.ends_with(".xml")) || types.parts.contains(key) ||
           (dot != std::string::npos && key.find('/', dot) == std::string::npos &&
            types.extensions.contains(key.substr(dot + 1)));
}

// Whether one reference covers a change. Targets compare as part names do, without case: for
// OpenDocument's case-sensitive names that can only take an entry for covered, never miss one.
bool covers(const Reference& reference, const PackageChanges& changes)
{
    std::string key = package::partKey(reference.target);
    for (const std::string& entry : changes.entries) {
        // Targets and entries are both reduced to part keys before they are compared.
        if (package::partKey(entry) != key)
            continue;
        auto relationships = changes.relationships.find(entry);
        // A reference without a relationship transform signs its whole target, and an entry with
        // no relationship differences recorded counts as changed throughout; either way the match
        // covers.
        if (!reference.selected || relationships == changes.relationships.end())
            return true;
        // With a transform, only a changed relationship whose id or type is selected covers. A
        // reference selecting rId1 is untouched when only rId2 changed, and the search goes on to
        // the other entries.
        for (const Relationship& changed : relationships->second) {
            if (reference.sourceIds.contains(changed.id) || reference.sourceTypes.contains(changed.type))
                return true;
        }
    }
    return false;
}

bool signatureCovers(const zip::Reader& reader, const zip::Entry& entry, const PackageChanges& changes)
{
    // A signature that cannot be read, or whose markup fails to parse, counts as covering the
    // change.
    std::optional<std::string> bytes = readEntry(reader, entry);
    if (!bytes)
        return true;
    try {
        for (const Reference& reference : referencesOf(entry.name, *bytes)) {
            if (covers(reference, changes))
                return true;
        }
    } catch (const PartError&) {
        return true;
    }
    return false;
}

} // namespace

EngineError refusal(const std::string& sourcePath)
{
    return EngineError(ErrorKind::Signed, "Cannot change \"" + sourcePath + "\": " + kSignedReason);
}

std::vector<Reference> referencesOf(const std::string& name, const std::string& xml)
{
    XmlPart part(name, xml, package::kMaxPackageMarkup);
    std::vector<Reference> references;
    forEachElement(part.root(), [&](pugi::xml_node element) {
        // Only ds:Reference elements within forEachElement's depth are read.
        if (!isElement(element, kDigitalSignatureNs, "Reference"))
            return;
        std::string_view uri = element.attribute("URI").value();
        // The query is dropped before the target is resolved, so
        // "/word/document.xml?ContentType=x" names "/word/document.xml".
        std::string_view withoutQuery = uri.substr(0, uri.find('?'));
        if (withoutQuery.empty() || withoutQuery.front() == '#')
            return; // an element of the signature itself
        // A URI that resolveTarget cannot turn into an entry name is skipped.
        std::optional<std::string> target = package::resolveTarget(withoutQuery);
        if (!target)
            return;
        // The reference starts unselected; readTransforms sets the selection from its transforms.
        Reference reference{*target, false, {}, {}};
        readTransforms(element, reference);
        references.push_back(std::move(reference));
    });
    return references;
}

std::vector<Relationship> changedRelationships(const std::string& before, const std::string& after)
{
    using Attributes = std::tuple<std::string, std::string, std::string>;
    // Maps each Relationship's Id to its type, target and target mode. A duplicate Id keeps the
    // first, and a part that fails to parse gives what was read before the failure.
    auto read = [](const std::string& bytes) {
        std::map<std::string, Attributes> byId;
        try {
            XmlPart xml("relationships", bytes, package::kMaxPackageMarkup);
            for (pugi::xml_node node : xml.root().children()) {
                if (xml.is(node, kRelationshipsNs, "Relationship"))
                    byId.emplace(node.attribute("Id").value(),
                                 Attributes{node.attribute("Type").value(), node.attribute("Target").value(),
                                            node.attribute("TargetMode").value()});
            }
        } catch (const PartError&) {
        }
        return byId;
    };
    std::map<std::string, Attributes> old = read(before), now = read(after);
    std::vector<Relationship> changed;
    // Added or altered: an Id that is new in after, or one whose type, target or mode differ. The
    // reported type is the new one, so rId3 pointing to another target is reported with its type
    // from after.
    for (const auto& [id, attributes] : now) {
        auto found = old.find(id);
        if (found == old.end() || found->second != attributes)
            changed.push_back({id, std::get<0>(attributes)});
    }
    // Removed: an Id found only in before, reported with its old type.
    for (const auto& [id, attributes] : old) {
        if (!now.contains(id))
            changed.push_back({id, std::get<0>(attributes)});
    }
    return changed;
}

std::vector<const zip::Entry*> packageSignatures(const zip::Reader& reader, const std::string& contentTypes)
{
    SignatureTypes types = signatureTypes(contentTypes);
    // With no Override or Default of the signature type, only names under the signature folder can
    // match, so the part key is made only for those.
    const bool byFolderOnly = types.parts.empty() && types.extensions.empty();
    std::vector<const zip::Entry*> found;
    for (const zip::Entry& entry : reader.entries()) {
        // Without a signature type only the signature folder counts: the other names need no key.
        if (byFolderOnly && !inSignatureFolder(entry.name))
            continue;
        if (isPackageSignature(package::partKey(entry.name), types))
            found.push_back(&entry);
    }
    return found;
}

bool packageSignatureCovers(const zip::Reader& reader, const std::vector<const zip::Entry*>& signatures,
                            const PackageChanges& changes)
{
    // With no changed entries nothing can be covered, and no signature is read.
    if (changes.entries.empty())
        return false;
    // The search stops at the first signature that covers.
    return std::ranges::any_of(signatures,
                               [&](const zip::Entry* entry) { return signatureCovers(reader, *entry, changes); });
}

bool openDocumentSignatureCovers(const zip::Reader& reader, const std::set<std::string>& changedEntries)
{
    if (changedEntries.empty())
        return false;
    // No relationship differences are recorded, so any reference whose target matches a changed
    // entry covers.
    PackageChanges changes{changedEntries, {}};
    for (const zip::Entry& entry : reader.entries()) {
        std::string key = package::partKey(entry.name);
        // Any .xml entry under META-INF whose key contains "signatures", such as
        // "META-INF/documentsignatures.xml", is checked; the key is compared in lower case.
        if (key.starts_with("meta-inf/") && key.find("signatures") != std::string::npos && key.ends_with(".xml") &&
            signatureCovers(reader, entry, changes))
            return true;
    }
    return false;
}

} // namespace quillset::engine::signatures
