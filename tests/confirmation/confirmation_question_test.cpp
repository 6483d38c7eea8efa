#include "confirmation/confirmation_question.h"

#include <string>

#include <gtest/gtest.h>

namespace fernquill::confirmation {
namespace {

PlanFinding finding(std::uint64_t start, std::uint64_t end, std::string code, bool cd = false) {
  return PlanFinding{start, end, std::move(code), "Deleting this is dangerous.", cd};
}

TEST(ConfirmationQuestion, ShowsTargetsCommandAndDistinctFindings) {
  const std::string command = "cd /srv && rm -rf data";
  const auto q = build_confirmation_question(
      {"web1", "web2"}, command,
      {finding(11, 22, "recursive_delete_protected"), finding(11, 22, "recursive_delete_protected"),
       finding(0, 8, "recursive_delete_protected", true), finding(11, 22, "other_rule")});
  EXPECT_EQ(q.rules, (std::vector<std::string>{"recursive_delete_protected", "recursive_delete_protected",
                                               "other_rule"}));
  EXPECT_EQ(q.text,
            "Execute on web1, web2?\ncd /srv && rm -rf data"
            "\nrecursive_delete_protected: Deleting this is dangerous.\nrm -rf data"
            "\nrecursive_delete_protected: Deleting this is dangerous.\ncd /srv "
            "\nThe command can run in the previous directory if cd fails. Use && to require a successful cd."
            "\nother_rule: Deleting this is dangerous.\nrm -rf data");
}

TEST(ConfirmationQuestion, LongCommandIsCutAtACharacterAndMarked) {
  const std::string ascii(600, 'a');
  auto q = build_confirmation_question({"s"}, ascii, {});
  EXPECT_EQ(q.text, "Execute on s?\n" + std::string(512, 'a') + " [truncated]");

  // A two-byte character over bytes 511 and 512 is left out whole.
  const std::string straddling = std::string(511, 'b') + "\xc3\xa9" + "tail";
  q = build_confirmation_question({"s"}, straddling, {});
  EXPECT_EQ(q.text, "Execute on s?\n" + std::string(511, 'b') + " [truncated]");

  const std::string exact(512, 'c');
  q = build_confirmation_question({"s"}, exact, {});
  EXPECT_EQ(q.text, "Execute on s?\n" + exact);
}

TEST(ConfirmationQuestion, ControlAndBidirectionalCharactersAreEscaped) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"echo hi", "echo hi"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("nul\0x", 5), "nul\\u{0000}x"},
      {"esc\x1b[31m", "esc\\u{001B}[31m"},
      {"del\x7f", "del\\u{007F}"},
      {"c1\xc2\x85", "c1\\u{0085}"},
      {"rm \xe2\x80\xae" "fdp.exe", "rm \\u{202E}fdp.exe"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
      {"\xe2\x80\x8fx\xd8\x9c", "\\u{200F}x\\u{061C}"},
      {"line\xe2\x80\xa8sep", "line\\u{2028}sep"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"bad\xff\xc3", "bad\\x{FF}\\x{C3}"},
      {"path\\to", "path\\to"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_question(c.raw), c.shown) << c.shown;

  // Command, snippet and target names all go through it.
  const std::string command = "rm -rf /\xe2\x80\xae\n#";
  const auto q = build_confirmation_question({"srv\x1b"}, command, {finding(0, command.size(), "rule")});
  EXPECT_EQ(q.text,
            "Execute on srv\\u{001B}?\nrm -rf /\\u{202E}\\n#\nrule: Deleting this is dangerous.\n"
            "rm -rf /\\u{202E}\\n#");
}

TEST(ConfirmationQuestion, SnippetIsEmptyForSpansOutsideTheText) {
  const std::string command = "rm caf\xc3\xa9";
  EXPECT_EQ(finding_snippet(command, 0, 2), "rm");
  EXPECT_EQ(finding_snippet(command, 3, command.size()), "caf\xc3\xa9");
  EXPECT_EQ(finding_snippet(command, 3, 100), "");
  EXPECT_EQ(finding_snippet(command, 5, 2), "");
  EXPECT_EQ(finding_snippet(command, 3, 7), "") << "end inside a character";
  EXPECT_EQ(finding_snippet(command, 7, 8), "") << "start inside a character";

  // The line of a finding past the end is still shown.
  const auto q = build_confirmation_question({"s"}, "ls", {finding(1, 99, "rule")});
  EXPECT_EQ(q.text, "Execute on s?\nls\nrule: Deleting this is dangerous.\n");
  EXPECT_EQ(q.rules, std::vector<std::string>{"rule"});
}

TEST(ConfirmationQuestion, FormSchema) {
  EXPECT_EQ(confirmation_form_schema(),
            nlohmann::json::parse(
                R"({"type":"object","properties":{"execute":{"type":"boolean"}},"required":["execute"]})"));
}

}  // namespace
}  // namespace fernquill::confirmation
