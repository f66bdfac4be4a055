// The OpenDocument reader and meta.xml editing: the input holds meta.xml and the manifest, separated by
// kSeparator (a part missing from the input is the usual one), packed into a package with mimetype first.
// It goes through the whole cycle; then a custom property is set and one removed, and a save that
// succeeds must read back with exactly the custom properties the file reported.
#include "FuzzSupport.h"

#include "engine/Document.h"
#include "engine/EngineError.h"

#include <array>
#include <memory>

namespace {

// Splitting happens at the first occurrence of this marker, so a part can never contain it.
constexpr std::string_view kSeparator = "\x1d\x1d\x1d";

// Same order as kUsual, and the order in which parts are taken from the input.
constexpr std::array<std::string_view, 2> kNames{"meta.xml", "META-INF/manifest.xml"};

// meta.xml has a title, an initial creator, two keywords and two user-defined properties, one of
// them a float named "Pages". The manifest lists the root, content.xml and meta.xml.
constexpr std::array<std::string_view, 2> kUsual{
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "office:version=\"1.3\"><office:meta><dc:title>Old title</dc:title><meta:initial-creator>Old author"
    "</meta:initial-creator><meta:keyword>a</meta:keyword><meta:keyword>b</meta:keyword>"
    "<meta:user-defined meta:name=\"Company\">Old company</meta:user-defined>"
    "<meta:user-defined meta:name=\"Pages\" meta:value-type=\"float\">3</meta:user-defined>"
    "</office:meta></office:document-meta>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.3\"><manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/><manifest:file-entry "
    "manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/><manifest:file-entry "
    "manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/></manifest:manifest>",
};

// content.xml is never taken from the input; it only keeps the package whole.
constexpr std::string_view kContent =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"><office:body/></office:document-content>";

using quillset::fuzz::fail;
using quillset::fuzz::shown;

// Failing to open, edit or save the package ends the check quietly. Only a copy that cannot be
// reopened, or custom properties that differ from those reported after the edits, is a failure.
void checkCustomCycle(const std::string& package)
{
    auto& folder = quillset::fuzz::ScratchFolder::instance();
    // Cleared so that a copy left by an earlier input cannot be read back in place of this one.
    folder.clear();
    const std::string source = folder.file("source.odt");
    quillset::fuzz::writeFile(source, package);
    std::unique_ptr<quillset::engine::Document> file;
    try {
        file = quillset::engine::openDocument(source);
        // The name has XML special characters and a multibyte character, and the value a control
        // character and an "_x0041_" sequence, so escaping on save is exercised.
        file->setCustomProperty("Fuzz <&> \xE2\x9C\x93", "value \x01 _x0041_");
        file->removeCustomProperty("pages");
    } catch (const quillset::engine::EngineError&) {
        return;
    }
    // Taken after the edits and before the save, so the file's own report is the expectation.
    std::vector<quillset::engine::CustomProperty> wanted = file->customProperties();
    try {
        file->saveAs(folder.file("copy.odt"));
    } catch (const quillset::engine::EngineError&) {
        return;
    }
    std::vector<quillset::engine::CustomProperty> found;
    try {
        found = quillset::engine::openDocument(folder.file("copy.odt"))->customProperties();
    } catch (const quillset::engine::EngineError& error) {
        fail(std::string("the copy with a custom property set cannot be opened again: ") + error.what());
    }
    // Vector equality compares element by element, so order counts as well as names and values.
    if (found != wanted)
        fail("the copy holds " + std::to_string(found.size()) + " custom properties, not the " +
             std::to_string(wanted.size()) + " set" +
             (found.empty() ? "" : "; the last is " + shown(found.back().name)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // mimetype goes first and content.xml second, ahead of the parts from the input.
    std::vector<std::pair<std::string, std::string>> entries{{"mimetype", "application/vnd.oasis.opendocument.text"},
                                                             {"content.xml", std::string(kContent)}};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        std::size_t end = input.find(kSeparator);
        // An empty input without a marker means the part is missing and the usual one is used,
        // while an empty text before a marker is an empty part. "\x1d\x1d\x1d" gives an empty
        // meta.xml and the usual manifest. Text after a second marker is ignored.
        bool present = !input.empty() || end != std::string_view::npos;
        std::string_view part = present ? input.substr(0, end) : kUsual[i];
        entries.emplace_back(std::string(kNames[i]), std::string(part));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + kSeparator.size());
    }
    std::string package = quillset::fuzz::storedZip(entries);
    quillset::fuzz::checkWholeCycle(package);
    // Both checks use the same package, so the custom edit is tried on exactly what the whole
    // cycle saw.
    checkCustomCycle(package);
    return 0;
}
