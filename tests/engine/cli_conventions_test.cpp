// The command line's own documentation agrees with itself: every command's --help, the list of
// `kelvora-cli --help`, README, the manual page and the bash completion name the same options.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

using Options = std::set<std::string>;

// A file that can't be opened gives an empty string rather than an error, so a wrong path shows up
// later as options or entries not found.
std::string ReadSource(const std::string& relative) {
  std::ifstream f(std::string(KELVORA_SOURCE_DIR) + "/" + relative);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The set drops order and repeats, so texts compare by which options they name. A name ends at the
// first character that is neither a lower-case letter nor a hyphen: "[--range A-B]" gives
// "--range".
Options OptionsIn(const std::string& text) {
  Options found;
  static const std::regex option(R"(--[a-z][a-z-]*)");
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) found.insert(it->str());
  return found;
}

// The usage line of each command in `text`, by name: lines "<indent>kelvora-cli NAME ..." and the
// lines indented further that go on from them.
std::map<std::string, std::string> UsageLines(const std::string& text, const std::string& indent) {
  std::map<std::string, std::string> usage;
  std::istringstream lines(text);
  std::string line, current;
  const std::string head = indent + "kelvora-cli ";
  while (std::getline(lines, line)) {
    if (line.rfind(head, 0) == 0) {
      std::istringstream words(line.substr(head.size()));
      words >> current;
      if (current.rfind("--", 0) == 0 || current == "COMMAND" || current == "[--verbose]") current.clear();
      // Clearing the name also makes the branch below skip the lines that continue an example.
      if (usage.count(current)) current.clear();  // the first line of a command is its usage; later ones are examples
      if (!current.empty()) usage[current] = line;
    } else if (!current.empty() && line.rfind(indent + "    ", 0) == 0) {
      // Joined without a line break; the continuation's own indent keeps the words apart.
      usage[current] += line;
    } else {
      // A blank or less indented line ends the usage, so indented text further down is not added
      // to it.
      current.clear();
    }
  }
  return usage;
}

// A set iterates in sorted order, so equal sets give equal strings, and a failed comparison prints
// both lists.
std::string Joined(const Options& o) {
  std::string s;
  for (const auto& x : o) s += x + " ";
  return s;
}

TEST(CliConventions, VersionHelpReadmeManualAndCompletionNameTheSameOptions) {
  const auto version = testsupport::Run({testsupport::CliPath(), "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("kelvora-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;

  const auto help = testsupport::Run({testsupport::CliPath(), "--help"});
  ASSERT_EQ(help.exitCode, 0);
  const auto listed = UsageLines(help.out, "  ");
  // Guards the loop below, which would pass without checking anything if no usage line were
  // recognised.
  ASSERT_GE(listed.size(), 12u) << help.out;

  const std::string readmeText = ReadSource("README.md");
  const auto readme = UsageLines(readmeText, "    ");
  const Options batchOptions = {"--json", "--files-from", "--shard-count", "--shard-index", "--results"};
  std::string manual = ReadSource("resources/unix/kelvora-cli.1");
  // The manual writes hyphens as "\-" and switches fonts with "\fB" and the like; both must go
  // before option names and the entry pattern below can match plain text.
  manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");
  manual = std::regex_replace(manual, std::regex(R"(\\f[BIR])"), "");
  const std::string completion = ReadSource("resources/unix/kelvora-cli.bash");
  const Options generic = {"--verbose", "--help"};

  for (const auto& [name, usage] : listed) {
    SCOPED_TRACE(name);
    const auto own = testsupport::Run({testsupport::CliPath(), name, "--help"});
    EXPECT_EQ(own.exitCode, 0) << own.err;
    // Its options: those the list names, --json on the batch commands, and the generic ones.
    Options documented;  // the first word of each line under "options:"
    // Without an options heading, find gives npos; min turns that into an empty text where substr
    // would throw.
    std::istringstream lines(own.out.substr(std::min(own.out.find("\noptions:"), own.out.size())));
    std::smatch first;
    for (std::string line; std::getline(lines, line);)
      if (std::regex_search(line, first, std::regex(R"(^ +(--[a-z][a-z-]*))"))) documented.insert(first[1].str());
    const bool batch = documented.count("--json") > 0;
    Options commandOnly = documented;
    // Each command's help must list these, but the usage lines compared below must not.
    for (const auto& g : generic) {
      EXPECT_TRUE(commandOnly.count(g)) << g;
      commandOnly.erase(g);
    }
    // The options every batch command has are documented once, in README and the manual page.
    for (const auto& b : batchOptions) {
      // Outside batch commands a shared option stays in commandOnly, so the usage line has to name
      // it.
      if (!batch) continue;
      EXPECT_TRUE(commandOnly.count(b)) << b;
      commandOnly.erase(b);
      EXPECT_TRUE(OptionsIn(readmeText).count(b)) << "README: " << b;
      EXPECT_TRUE(OptionsIn(manual).count(b)) << "manual page: " << b;
    }
    EXPECT_EQ(Joined(commandOnly), Joined(OptionsIn(usage)));

    ASSERT_TRUE(readme.count(name)) << "README lists no usage line";
    EXPECT_EQ(Joined(OptionsIn(readme.at(name))), Joined(commandOnly)) << "README";

    // The match holds iterators into manual, not copies, so manual must stay unchanged while entry
    // is in use.
    const std::smatch entry = [&] {
      std::smatch m;
      std::regex_search(manual, m, std::regex("\\.TP\n" + name + " ([^\n]*)\n"));
      return m;
    }();
    ASSERT_FALSE(entry.empty()) << "the manual page has no entry";
    EXPECT_EQ(Joined(OptionsIn(entry[1].str())), Joined(commandOnly)) << "manual page";

    std::smatch cased;
    const bool inCompletion = std::regex_search(completion, cased, std::regex("\n +" + name + "\\) opts=\"([^\"]*)\""));
    if (commandOnly.empty()) {
      EXPECT_FALSE(inCompletion);
    } else {
      ASSERT_TRUE(inCompletion) << "bash completion";
      // Unlike the usage lines, a command's completion entry repeats the shared batch options.
      Options completed = commandOnly;
      if (batch) completed.insert(batchOptions.begin(), batchOptions.end());
      EXPECT_EQ(Joined(OptionsIn(cased[1].str())), Joined(completed)) << "bash completion";
    }
    std::smatch commands;
    ASSERT_TRUE(std::regex_search(completion, commands, std::regex("local commands=\"([^\"]*)\"")));
    // The added spaces make this a whole-word search, also for the first and last command.
    EXPECT_NE((" " + commands[1].str() + " ").find(" " + name + " "), std::string::npos) << "bash completion's commands";
  }
}

TEST(CliConventions, JsonIsForTheBatchCommandsOnly) {
  const auto engine = testsupport::Run({testsupport::CliPath(), "cut", "--json", "a.mp4", "b.mp4"});
  // Status 2 is a usage error; a missing input alone would give 1, so this shows that the option
  // itself was refused.
  EXPECT_EQ(engine.exitCode, 2) << engine.out;
  const auto help = testsupport::Run({testsupport::CliPath(), "cut", "--help"});
  EXPECT_EQ(help.out.find("--json"), std::string::npos);
}

}  // namespace
