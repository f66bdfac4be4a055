// A save proves each property part it writes: the bytes must read back as the tree they came from (no
// second tree is parsed), no larger than an open reads, and give the values set.
#include "engine/package/XmlPart.h"

#include "engine/EngineError.h"

#include <functional>
#include <gtest/gtest.h>

using namespace quillset::engine;

namespace {

// Tests the check that serialised XML bytes read back as the XmlPart tree they were written from.
// Each test builds a part from kPart or a small literal, edits its tree through pugixml or the
// part's helpers, serialises it, and then calls proveWritten or provedXml. Accepted bytes are
// reopened to show that the read-back text matches. A table of byte edits and a few unwritable
// trees must each raise PartError. provedXml's EngineError descriptions are compared whole or by
// prefix, so their wording is part of what is tested.
const std::string kPart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- kept -->"
                          "<root xmlns=\"urn:r\" xmlns:x=\"urn:x\"><x:title a=\"one &amp; &quot;two&quot;\">Old "
                          "&lt;text&gt;</x:title><empty/><mixed>a<![CDATA[<b>]]>c<?pi data?></mixed></root>\n";

// Changes only the first match. A missing match is recorded as a non-fatal failure and the text
// comes back unchanged, so a table entry whose target the serialiser spelled differently cannot
// silently stand.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ProveWritten, AcceptsWhatTheTreeWritesWithEveryKindOfNode)
{
    // Besides kPart, the sources put raw non-ASCII bytes in root text and declare a non-UTF-8
    // encoding, so the proof must follow the encoding the bytes declare.
    for (const std::string& source : {kPart, std::string("<root>\xEF\xBB\xBF</root>"),
                                      std::string("<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\xE9</r>")}) {
        XmlPart xml("part.xml", source);
        pugi::xml_node added = xml.appendChild("urn:x", "new", "x");
        // Carriage return, tab, markup characters and a control byte all need escaping to survive
        // a read-back.
        added.append_child(pugi::node_pcdata).set_value("line\r\nend\t& <tag> \x01");
        added.append_attribute("value").set_value("a\tb\nc\r\"d\"");
        added.append_child(pugi::node_pcdata).set_value(" and &amp; more"); // two texts read as one
        std::string bytes = xml.serialize();
        EXPECT_NO_THROW(xml.proveWritten(bytes)) << bytes;
        // What the proof vouches for: a later open reads the same text.
        XmlPart reopened("part.xml", bytes);
        // textOf joins the two text nodes. The literal "&amp;" set as a value stays four plain
        // characters after the round trip.
        EXPECT_EQ(XmlPart::textOf(reopened.child("urn:x", "new")), "line\r\nend\t& <tag> \x01 and &amp; more");
        EXPECT_EQ(reopened.child("urn:x", "new").attribute("value").value(), std::string("a\tb\nc\r\"d\""));
    }
}

// Bytes that a later open would refuse or read as another tree.
struct Tampering {
    const char* name;
    std::function<std::string(std::string)> change;
};

// Lets gtest print a failing parameter by its name, since the std::function member has no
// printable form.
void PrintTo(const Tampering& tampering, std::ostream* out)
{
    *out << tampering.name;
}

// Each edit targets the serialiser's output of kPart, not kPart itself. For example, "<empty/>"
// must appear self-closed in that output, and IsRefused first asserts the unedited bytes pass.
const Tampering kTamperings[] = {
    {"text", [](std::string b) { return replaced(b, "Old ", "Odd "); }},
    {"text through a reference", [](std::string b) { return replaced(b, "&lt;text", "&gt;text"); }},
    {"attribute value", [](std::string b) { return replaced(b, "one &amp;", "one &amp;&amp;"); }},
    {"attribute dropped", [](std::string b) { return replaced(b, " a=\"one &amp; &quot;two&quot;\"", ""); }},
    {"element renamed", [](std::string b) { return replaced(b, "<empty/>", "<empty2/>"); }},
    {"empty element given content", [](std::string b) { return replaced(b, "<empty/>", "<empty>x</empty>"); }},
    {"extra element", [](std::string b) { return replaced(b, "</root>", "<more/></root>"); }},
    {"end tag missing", [](std::string b) { return replaced(b, "</mixed>", ""); }},
    {"truncated", [](std::string b) { return b.substr(0, b.size() / 2); }},
    {"undefined entity", [](std::string b) { return replaced(b, "&lt;text", "&lt;&evil;text"); }},
    {"CDATA changed", [](std::string b) { return replaced(b, "[<b>]", "[<c>]"); }},
    {"comment not closed", [](std::string b) { return replaced(b, " kept -->", " kept"); }},
    {"prolog changed", [](std::string b) { return replaced(b, "kept", "kepT"); }},
    {"more after the root", [](std::string b) { return b + "<second/>"; }},
    {"text after the root", [](std::string b) { return b + "tail"; }},
};

class Tampered : public testing::TestWithParam<Tampering> {};

TEST_P(Tampered, IsRefused)
{
    XmlPart xml("part.xml", kPart);
    std::string bytes = xml.serialize();
    ASSERT_NO_THROW(xml.proveWritten(bytes));
    std::string tampered = GetParam().change(bytes);
    // Stops the case when an edit changed nothing, so a later throw cannot be credited to unedited
    // bytes.
    ASSERT_NE(tampered, bytes);
    EXPECT_THROW(xml.proveWritten(tampered), PartError);
}

// Test names may hold only letters, digits and underscores, so "text through a reference" becomes
// "text_through_a_reference".
INSTANTIATE_TEST_SUITE_P(Table, Tampered, testing::ValuesIn(kTamperings), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Trees the serialiser cannot write faithfully: the proof, not a second parse, catches them.
TEST(ProveWritten, RefusesTreesThatWouldNotReadBack)
{
    XmlPart carriage("part.xml", kPart);
    // A carriage return in a CDATA section comes back as the reference written for it.
    carriage.root().append_child(pugi::node_cdata).set_value("a\rb");
    EXPECT_THROW(carriage.proveWritten(carriage.serialize()), PartError);

    XmlPart twice("part.xml", kPart);
    pugi::xml_node title = twice.child("urn:x", "title");
    // pugixml lets the tree hold a second "a"; only the proof of the written bytes rejects it,
    // with the exact message checked below.
    title.append_attribute("a").set_value("again");
    try {
        twice.proveWritten(twice.serialize());
        ADD_FAILURE() << "an attribute written twice was accepted";
    } catch (const PartError& error) {
        EXPECT_STREQ(error.what(), "is not well-formed XML (attribute \"a\" appears twice in element \"x:title\")");
    }

    // With 10 as the third argument, the twenty appended elements make the serialised bytes fail
    // the proof.
    XmlPart crowded("part.xml", "<r/>", 10);
    for (int i = 0; i < 20; ++i)
        crowded.root().append_child("e");
    EXPECT_THROW(crowded.proveWritten(crowded.serialize()), PartError);
}

// Returns the description of an EngineError, whose kind must be Unsupported, or an empty string
// when save returns normally. Other exception types propagate to the test.
std::string failureOf(const std::function<void()>& save)
{
    try {
        save();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Unsupported);
        return error.description();
    }
    return "";
}

// Serialise, bound, prove, compare: each step refuses with its own reason.
TEST(ProvedXml, RefusesByEachStep)
{
    const std::string target = "copy.xlsx";
    auto title = [](const XmlPart& xml) { return XmlPart::textOf(xml.child("urn:x", "title")); };
    // An empty string means the check passed. Otherwise the returned words finish the failure
    // message, as "would not give back the Title set".
    auto wantsNew = [&](const XmlPart& xml) { return title(xml) == "New" ? std::string() : std::string("Title set"); };
    XmlPart xml("part.xml", kPart);
    xml.child("urn:x", "title").first_child().set_value("New");

    std::string proved;
    EXPECT_EQ(failureOf([&] {
                  proved = provedXml(xml, {target, "core part", 1'000, "a part may have"}, wantsNew);
              }),
              "");
    // On success provedXml returns exactly the serialised bytes.
    EXPECT_EQ(proved, xml.serialize());
    EXPECT_EQ(failureOf([&] {
                  // The expected text reuses proved.size() from the accepted call. If that size
                  // were, say, 240, the message would end "would be 240 bytes, more than the 50 a
                  // part may have".
                  provedXml(xml, {target, "core part", 50, "a part may have"}, wantsNew);
              }),
              "Cannot save \"copy.xlsx\": the new core part would be " + std::to_string(proved.size()) +
                  " bytes, more than the 50 a part may have");
    xml.child("urn:x", "title").first_child().set_value("Other");
    EXPECT_EQ(failureOf([&] {
                  provedXml(xml, {target, "core part", 1'000, "a part may have"}, wantsNew);
              }),
              "Cannot save \"copy.xlsx\": the new core part would not give back the Title set");
    // The title is still "Other", yet the expected message is the read-back failure, so the proof
    // runs before the compare step.
    xml.root().append_child(pugi::node_cdata).set_value("\r");
    EXPECT_EQ(failureOf([&] {
                  provedXml(xml, {target, "core part", 1'000, "a part may have"}, wantsNew);
              })
                  .rfind("Cannot save \"copy.xlsx\": the new core part could not be read back: it does not read back "
                         "as the tree it was written from (",
                         0),
              0u);
}

} // namespace
