// Curation against a real ECMAScript engine: node's String.prototype.replace with the three
// patterns, on random titles built from the characters where engines differ.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "title_curation.h"

namespace focus_probe {
namespace {

std::optional<std::filesystem::path> find_node() {
  std::vector<std::filesystem::path> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (!folder.empty()) candidates.push_back(std::filesystem::path(folder) / "node");
    }
  }
  candidates.emplace_back("/usr/bin/node");
  for (const auto& candidate : candidates) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

struct Rule_pattern {
  Title_rule rule;
  const char* literal;  // as ECMAScript writes it, with the global flag
};

constexpr Rule_pattern patterns[] = {
    {Title_rule::Keep_after_dash, "/.* -[\\s]*/g"},
    {Title_rule::Drop_last_dash, "/[\\s]*-[^-]*$/g"},
    {Title_rule::Browser_title, "/ and .* more .*/g"},
};

// Each input line is "<pattern index> <title in hex>"; each output line the result in hex.
// Hex keeps every byte of the UTF-8 text intact on the way through both programs.
constexpr const char* node_script = R"(
const patterns = [/.* -[\s]*/g, /[\s]*-[^-]*$/g, / and .* more .*/g];
const out = [];
for (const line of require('fs').readFileSync(0, 'latin1').split('\n')) {
  if (!line) continue;
  const [index, hex] = line.split(' ');
  const title = Buffer.from(hex, 'hex').toString('utf8');
  out.push(Buffer.from(title.replace(patterns[+index], ''), 'utf8').toString('hex'));
}
process.stdout.write(out.join('\n') + '\n');
)";

struct Sample {
  std::size_t pattern;
  std::string title;
};

// Results of node's replace for every sample, in order.
std::vector<std::string> replace_with_node(const std::filesystem::path& node, const std::vector<Sample>& samples) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("focus-probe-node-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "replace.js") << node_script;
  {
    std::ofstream input(folder / "titles");
    for (const auto& sample : samples) input << sample.pattern << ' ' << to_hex(sample.title) << '\n';
  }
  const auto quoted = [](const std::filesystem::path& path) { return std::string("'").append(path.string()) + "'"; };
  const std::string command = quoted(node) + " " + quoted(folder / "replace.js") + " <" + quoted(folder / "titles") +
                              " >" + quoted(folder / "results");
  const int status = std::system(command.c_str());
  std::vector<std::string> results;
  std::ifstream output(folder / "results");
  for (std::string line; std::getline(output, line);) results.push_back(from_hex(line));
  std::filesystem::remove_all(folder);
  EXPECT_EQ(status, 0) << command;
  return results;
}

// Pieces where a byte-wise or locale-bound engine parts from ECMAScript: white space outside
// ASCII, the line terminators, characters that look like space but are not white space in
// ECMAScript (U+0085, U+180E, U+200B), multi-byte characters, and the words the patterns look for.
const std::vector<std::string> pieces = {
    "a", "Report.docx", "\xC3\xA9", "\xF0\x9F\x98\x80", " ", "-", " -", " - ", "--", " and ", " more ",
    "and", "more", "\t", "\n", "\r", "\v", "\f", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A",
    "\u200B", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF", "\u0085", "\u180E", "\u2010",
    "\u00AD"};

TEST(CurateTitleAgainstNode, RandomTitlesCurateAsECMAScriptReplaces) {
  const auto node = find_node();
  if (!node) GTEST_SKIP() << "node is not installed: curation is not compared with an ECMAScript engine";

  std::mt19937 random(20240501);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 16);
  std::vector<Sample> samples;
  for (int i = 0; i < 3000; ++i) {
    std::string title;
    for (int n = length(random); n > 0; --n) title += pieces[piece(random)];
    samples.push_back({static_cast<std::size_t>(i) % std::size(patterns), std::move(title)});
  }
  const std::vector<std::string> expected = replace_with_node(*node, samples);
  ASSERT_EQ(expected.size(), samples.size());

  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Rule_pattern& pattern = patterns[samples[i].pattern];
    const App_entry entry{"Application", pattern.rule, 0, ""};
    const Curation curation = curate_title(samples[i].title, &entry);
    EXPECT_EQ(curation.Curated_title, expected[i])
        << pattern.literal << " on \"" << samples[i].title << "\" (hex " << to_hex(samples[i].title) << ")";
    EXPECT_EQ(curation.Doc, curation.Curated_title);
  }
}

}  // namespace
}  // namespace focus_probe
