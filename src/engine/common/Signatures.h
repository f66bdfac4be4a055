#pragma once

#include "engine/EngineError.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillset::engine {

namespace zip {
class Reader;
struct Entry;
} // namespace zip

// Whether a save would change what a digital signature of the file covers, and so invalidate it.
namespace signatures {

// The reason every format gives when a save is refused for a signature.
inline constexpr const char* kSignedReason =
    "it is digitally signed; changing its properties would invalidate the signature";

// The refusal of a save of sourcePath (ErrorKind::Signed).
EngineError refusal(const std::string& sourcePath);

// One Reference of an XML signature to an entry of its package (not to an element of the signature).
struct Reference {
    std::string target; // the entry's name: the URI without query, percent-decoded, without a leading "/"
    // A relationship transform signs only the relationships with these ids or types; otherwise every
    // byte of the target is signed.
    bool selected = false;
    std::set<std::string> sourceIds, sourceTypes;
};

// The references of a signature document; throws PartError when it cannot be read.
std::vector<Reference> referencesOf(const std::string& name, const std::string& xml);

// A relationship that a save adds, removes or alters.
struct Relationship {
    std::string id, type;
};
// The relationships that differ between two versions of a relationships part.
std::vector<Relationship> changedRelationships(const std::string& before, const std::string& after);

// What a save of an Office Open XML package changes: the entries written anew or added, and for each
// relationships part among them, which relationships differ.
struct PackageChanges {
    std::set<std::string> entries;
    std::map<std::string, std::vector<Relationship>> relationships;
};

// The signature parts of a package: each part of the signature content type (by the package's content
// types part, contentTypes, as the package read it at open) or under "_xmlsignatures/". Most have none.
std::vector<const zip::Entry*> packageSignatures(const zip::Reader& reader, const std::string& contentTypes);
// Whether any of those signatures covers a change. A signature that cannot be read counts as covering
// everything.
bool packageSignatureCovers(const zip::Reader& reader, const std::vector<const zip::Entry*>& signatures,
                            const PackageChanges& changes);

// Whether any signature file of an OpenDocument package (META-INF/...signatures....xml) references one of
// the entries changed.
bool openDocumentSignatureCovers(const zip::Reader& reader, const std::set<std::string>& changedEntries);

} // namespace signatures
} // namespace quillset::engine
