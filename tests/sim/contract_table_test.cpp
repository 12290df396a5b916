// The stand-in's table of declared methods and signals: what it accepts as a declaration, and
// the introspection data and interface files it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core_contract.h"

namespace {

constexpr sim::Object kThing{"/org/tovrik/Quellon/Thing", "org.tovrik.Quellon.Thing",
                             "A thing for the test."};
constexpr sim::Object kDeep{"/org/tovrik/Quellon/Deep/Er", "org.tovrik.Quellon.Deeper",
                            "A deeper thing."};

sim::Reply Nothing(const sim::Call&) {
  return sim::Reply::None();
}

std::string Args(const std::string& text) {
  std::vector<sim::Arg> args;
  std::string error = sim::ParseArgs(text, args);
  if (!error.empty()) return "error: " + error;
  std::string joined;
  for (const sim::Arg& arg : args) joined += "[" + arg.type + " " + arg.name + "]";
  return joined;
}

TEST(ContractTable, ArgumentsAreTypeAndNamePairs) {
  struct Case {
    const char* text;
    const char* parsed;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"i scope", "[i scope]"},
           {"i scope, i deviceType,  a(nnssssi) rows", "[i scope][i deviceType][a(nnssssi) rows]"},
           {"a{sv} props", "[a{sv} props]"},
           {"i", "error: argument \"i\" is not \"TYPE name\""},
           {"ii pair", "error: argument type \"ii\" is not one complete type"},
           {"a( broken", "error: argument type \"a(\" is not one complete type"},
           {"i scope,", "error: argument \"\" is not \"TYPE name\""},
           {"i 9lives", "error: argument name \"9lives\" is not a plain name"},
           {"s two words", "error: argument name \"two words\" is not a plain name"},
       }) {
    EXPECT_EQ(Args(c.text), c.parsed) << c.text;
  }
}

TEST(ContractTable, RefusesDeclarationsThatCannotBeServed) {
  sim::Contract contract;
  ASSERT_EQ(contract.AddMethod(kThing, {"Get", "", "b on", "Whether it is on."}, Nothing), "");
  struct Case {
    sim::Object object;
    sim::MethodInfo info;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {kThing,
            {"Get", "", "b on", "Again."},
            "/org/tovrik/Quellon/Thing Get is declared twice"},
           {kThing,
            {"Set-It", "b on", "", "Dashed."},
            "/org/tovrik/Quellon/Thing Set-It: not a method name"},
           {kThing, {"Set", "b on", "", ""}, "/org/tovrik/Quellon/Thing Set has no doc text"},
           {kThing,
            {"Set", "b on", "", "Ends a comment -- early."},
            "/org/tovrik/Quellon/Thing Set has \"--\" in its doc text"},
           {kThing,
            {"Set", "q", "", "No name."},
            "/org/tovrik/Quellon/Thing Set: argument \"q\" is not \"TYPE name\""},
           {{kThing.path, "org.tovrik.Quellon.Other", "Other."},
            {"Set", "b on", "", "Doc."},
            "object /org/tovrik/Quellon/Thing is declared with two interfaces"},
           {{"/org/other/Thing", "org.other.Thing", "Elsewhere."},
            {"Set", "b on", "", "Doc."},
            "object /org/other/Thing is outside /org/tovrik/Quellon"},
       }) {
    EXPECT_EQ(contract.AddMethod(c.object, c.info, Nothing), c.error) << c.info.member;
  }
  EXPECT_EQ(contract.AddSignal(kThing, {"Done", "i", "Doc."}),
            "/org/tovrik/Quellon/Thing Done: argument \"i\" is not \"TYPE name\"");
  EXPECT_EQ(contract.Objects().size(), 1u);
}

TEST(ContractTable, FindsMethodsByPathAndMemberWithTheirSignatures) {
  sim::Contract contract;
  ASSERT_EQ(
      contract.AddMethod(kThing, {"Set", "s name, b on", "i result, a(sb) rows", "Sets."}, Nothing),
      "");
  const sim::DeclaredMethod* set = contract.Find(kThing.path, "Set");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->inSignature, "sb");
  EXPECT_EQ(set->outSignature, "ia(sb)");
  EXPECT_EQ(contract.Find(kThing.path, "Get"), nullptr);
  EXPECT_EQ(contract.Find(kDeep.path, "Set"), nullptr);

  ASSERT_EQ(contract.AddSignal(kThing, {"Done", "i result, s why", "Sent when done."}), "");
  const sim::DeclaredSignal* done = contract.FindSignal(kThing.path, "Done");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->signature, "is");
  EXPECT_EQ(contract.FindSignal(kThing.path, "Set"), nullptr);
  EXPECT_EQ(contract.FindSignal(kDeep.path, "Done"), nullptr);
}

class ContractXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(contract.AddMethod(kThing, {"Poke", "", "", "Pokes."}, Nothing), "");
    ASSERT_EQ(contract.AddMethod(kThing, {"Set", "s name, b on", "i result", "Sets."}, Nothing),
              "");
    ASSERT_EQ(contract.AddSignal(kThing, {"Done", "i result", "Sent when done."}), "");
    ASSERT_EQ(contract.AddMethod(kDeep, {"Get", "", "b on", "Gets."}, Nothing), "");
  }
  sim::Contract contract;
};

TEST_F(ContractXmlTest, InterfaceFileHasTheDoctypeTheObjectPathAndEveryMember) {
  EXPECT_EQ(contract.InterfaceXml(kThing),
            "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
            "<node name=\"/org/tovrik/Quellon/Thing\">\n"
            "  <!-- org.tovrik.Quellon.Thing: A thing for the test. -->\n"
            "  <!-- Served by org.tovrik.Quellon at /org/tovrik/Quellon/Thing. -->\n"
            "  <interface name=\"org.tovrik.Quellon.Thing\">\n"
            "    <!-- Poke: Pokes. -->\n"
            "    <method name=\"Poke\"/>\n"
            "    <!-- Set: Sets. -->\n"
            "    <method name=\"Set\">\n"
            "      <arg type=\"s\" name=\"name\" direction=\"in\"/>\n"
            "      <arg type=\"b\" name=\"on\" direction=\"in\"/>\n"
            "      <arg type=\"i\" name=\"result\" direction=\"out\"/>\n"
            "    </method>\n"
            "    <!-- Done: Sent when done. -->\n"
            "    <signal name=\"Done\">\n"
            "      <arg type=\"i\" name=\"result\"/>\n"
            "    </signal>\n"
            "  </interface>\n"
            "</node>\n");
}

TEST_F(ContractXmlTest, LongDocTextsAreWrappedWithinOneHundredColumns) {
  const std::string doc =
      "Starts a long job and answers at once with 0 when it has started, 1 for an unknown "
      "level and 2 while another job runs; a signal follows.";
  sim::Contract wide;
  ASSERT_EQ(wide.AddMethod(kThing, {"Start", "i level", "i result", doc.c_str()}, Nothing), "");
  const std::string xml = wide.InterfaceXml(kThing);
  EXPECT_NE(xml.find("    <!--\n      Start: Starts a long job"), std::string::npos) << xml;
  EXPECT_NE(xml.find("a signal follows.\n    -->\n    <method name=\"Start\">"), std::string::npos)
      << xml;
  size_t start = 0;
  while (start < xml.size()) {
    const size_t end = xml.find('\n', start);
    EXPECT_LE(end - start, 100u) << xml.substr(start, end - start);
    start = end + 1;
  }
}

TEST_F(ContractXmlTest, IntrospectionOfEveryNodeFromTheRootDown) {
  const std::string standard = "<interface name=\"org.freedesktop.DBus.Peer\">";
  struct Case {
    const char* path;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  for (const Case& c : std::vector<Case>{
           {"/", {"<node name=\"org\"/>"}, {"org.tovrik.Quellon.Thing", "<node name=\"tovrik\""}},
           {"/org/tovrik/Quellon",
            {"<node name=\"Deep\"/>", "<node name=\"Thing\"/>"},
            {"<interface name=\"org.tovrik.Quellon"}},
           {"/org/tovrik/Quellon/Deep", {"<node name=\"Er\"/>"}, {"org.tovrik.Quellon.Deeper"}},
           {"/org/tovrik/Quellon/Deep/Er",
            {"<interface name=\"org.tovrik.Quellon.Deeper\">", "<method name=\"Get\">"},
            {"<node name="}},
           {"/org/tovrik/Quellon/Thing",
            {"<interface name=\"org.tovrik.Quellon.Thing\">", "<signal name=\"Done\">",
             "<interface name=\"org.freedesktop.DBus.Properties\">",
             "<interface name=\"org.freedesktop.DBus.Introspectable\">"},
            {"org.tovrik.Quellon.Deeper"}},
       }) {
    const std::string xml = contract.IntrospectionXml(c.path);
    EXPECT_EQ(xml.rfind("<!DOCTYPE node", 0), 0u) << c.path;
    EXPECT_NE(xml.find(standard), std::string::npos) << c.path;
    for (const std::string& piece : c.present) {
      EXPECT_NE(xml.find(piece), std::string::npos) << c.path << ": " << piece;
    }
    for (const std::string& piece : c.absent) {
      EXPECT_EQ(xml.find(piece), std::string::npos) << c.path << ": " << piece;
    }
  }
  for (const char* path : {"/org/tovrik/Quellon/Thin", "/org/tovrik/Quellon/Thing/Sub", "/x"}) {
    EXPECT_EQ(contract.IntrospectionXml(path), "") << path;
    EXPECT_FALSE(contract.HasNode(path)) << path;
  }
}

TEST_F(ContractXmlTest, EachNodeHasTheStandardInterfacesAndAnObjectItsOwn) {
  EXPECT_TRUE(contract.HasInterface("/org", "org.freedesktop.DBus.Properties"));
  EXPECT_TRUE(contract.HasInterface(kThing.path, "org.tovrik.Quellon.Thing"));
  EXPECT_TRUE(contract.HasInterface(kThing.path, "org.freedesktop.DBus.Peer"));
  EXPECT_FALSE(contract.HasInterface(kThing.path, "org.tovrik.Quellon.Deeper"));
  EXPECT_FALSE(contract.HasInterface("/org/tovrik/Quellon", "org.tovrik.Quellon.Thing"));
  EXPECT_FALSE(contract.HasInterface("/nowhere", "org.freedesktop.DBus.Peer"));
}

}  // namespace
