#include "parsum/common/option_table.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>

namespace parsum {
namespace {

// Long-only rows get ids past every char, so they cannot collide with a
// short name.
constexpr int kFirstLongId = 256;

int id_of(const command_option& row, std::size_t index) {
  return row.short_name != '\0' ? static_cast<unsigned char>(row.short_name)
                                : kFirstLongId + static_cast<int>(index);
}

const command_option* row_with_id(std::span<const command_option> options,
                                  int id) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (id_of(options[i], i) == id) return &options[i];
  }
  return nullptr;
}

std::string unknown_option_error(std::span<const command_option> options,
                                 std::string_view typed) {
  std::string error = std::string(kUnknownOption) + std::string(typed) + "'";
  if (typed.starts_with("--")) {
    std::vector<std::string_view> names;
    for (const command_option& row : options) names.push_back(row.long_name);
    std::string_view name = typed.substr(2);
    name = name.substr(0, name.find('='));
    // getopt takes a unique prefix for its option, and refuses one that
    // several options begin with.
    std::string starting;
    std::size_t starts = 0;
    for (const std::string_view candidate : names) {
      if (!name.empty() && candidate.starts_with(name)) {
        starting += (starts++ == 0 ? "--" : ", --") + std::string(candidate);
      }
    }
    if (starts > 1) {
      return "option '--" + std::string(name) + "' is ambiguous: " + starting;
    }
    if (const std::string_view near = nearest_name(name, names);
        !near.empty()) {
      error += "; did you mean '--" + std::string(near) + "'?";
    }
  }
  return error;
}

// Levenshtein distance over ASCII case-folded characters, two rows at a
// time.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return std::tolower(static_cast<unsigned char>(c));
  };
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitute =
          previous[j - 1] + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1);
      current[j] = std::min({substitute, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

constexpr std::size_t kLabelColumn = 22;  // where every help text starts
constexpr std::size_t kTextWidth = 50;    // so lines end by column 72

// `text` wrapped at blanks into lines of at most kTextWidth, each after the
// first indented to kLabelColumn; '\n' forces a break.
std::string wrapped(std::string_view text) {
  const std::string indent(kLabelColumn, ' ');
  std::string out;
  std::size_t line = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      out += "\n" + indent;
      line = 0;
      ++i;
      continue;
    }
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(" \n", i), text.size());
    const std::string_view word = text.substr(i, end - i);
    if (line > 0 && line + 1 + word.size() > kTextWidth) {
      out += "\n" + indent;
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += word;
    line += word.size();
    i = end;
  }
  return out;
}

// The words an option just read was typed as: getopt has left optind past
// them, and a value of a word of its own is that word itself.
std::vector<std::string> typed_words(char* const argv[],
                                     const command_option& row) {
  if (row.value == option_value::none) {
    // Possibly one letter of a cluster ("-hV"), which is no word alone.
    return {"--" + std::string(row.long_name)};
  }
  if (optarg != nullptr && optind >= 2 && optarg == argv[optind - 1]) {
    return {argv[optind - 2], argv[optind - 1]};
  }
  const std::string_view word = argv[optind - 1];
  if (optarg == nullptr || word.starts_with("--")) return {std::string(word)};
  // A letter with its value at the end of a cluster ("-qt8"): the letters
  // before it were handed on already.
  return {std::string{'-', row.short_name} + optarg};
}

}  // namespace

bool scan_options(int argc, char* const argv[],
                  std::span<const command_option> options,
                  std::vector<std::string>& operands, std::string& error) {
  // '-' first hands each operand back in its place (as option 1), whatever
  // POSIXLY_CORRECT says; ':' then makes getopt report problems through its
  // return value instead of printing them.
  std::string short_options = "-:";
  std::vector<option> long_options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const command_option& row = options[i];
    const int has_arg = row.value == option_value::none       ? no_argument
                        : row.value == option_value::required ? required_argument
                                                              : optional_argument;
    long_options.push_back({row.long_name, has_arg, nullptr, id_of(row, i)});
    if (row.short_name == '\0') continue;
    short_options += row.short_name;
    if (row.value == option_value::required) short_options += ':';
    if (row.value == option_value::optional) short_options += "::";
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  // 0 restarts getopt from scratch, so that a process can parse twice.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int id = getopt_long(argc, argv, short_options.c_str(),
                               long_options.data(), nullptr);
    if (id == -1) break;
    if (id == 1) {
      operands.emplace_back(optarg);
      continue;
    }
    if (id == ':') {
      error = std::string(argv[optind - 1]) + " needs a value";
      return false;
    }
    const command_option* row = id == '?' ? nullptr : row_with_id(options, id);
    if (row == nullptr) {
      // getopt names a long option refused for its value through optopt.
      const command_option* refused =
          id == '?' && optopt != 0 ? row_with_id(options, optopt) : nullptr;
      if (refused != nullptr && refused->value == option_value::none) {
        error = "--" + std::string(refused->long_name) + " takes no value";
      } else {
        error = unknown_option_error(options, argv[optind - 1]);
      }
      return false;
    }
    const bool applied =
        row->pass_on ? row->pass_on(typed_words(argv, *row), error)
                     : row->apply(optarg == nullptr ? "" : optarg, error);
    if (!applied) return false;
    if (row->ends_parse) return true;
  }
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
  return true;
}

std::string option_listing(std::span<const command_option> options) {
  std::string out;
  for (const command_option& row : options) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
    // "literal" + std::string here.
    std::string label = "  ";
    if (row.short_name != '\0') {
      label += '-';
      label += row.short_name;
      label += ", ";
    }
    label += "--";
    label += row.long_name;
    if (row.value == option_value::required) {
      label += ' ';
      label += row.value_name;
    } else if (row.value == option_value::optional) {
      label += "[=";
      label += row.value_name;
      label += ']';
    }
    // A label too wide for its column puts the text on the next line.
    if (label.size() + 1 > kLabelColumn) {
      label += "\n" + std::string(kLabelColumn, ' ');
    } else {
      label.resize(kLabelColumn, ' ');
    }
    out += label + wrapped(row.help) + "\n";
  }
  return out;
}

std::string_view nearest_name(std::string_view typed,
                              std::span<const std::string_view> names) {
  // A name that holds what was typed is the likeliest meaning of a short
  // part of it ("tbb"), when only one does; shorter parts say too little.
  if (typed.size() >= 3) {
    std::string_view holder;
    std::size_t holders = 0;
    for (const std::string_view name : names) {
      if (name.find(typed) != std::string_view::npos) {
        holder = name;
        ++holders;
      }
    }
    if (holders == 1) return holder;
  }
  std::string_view nearest;
  std::size_t nearest_distance = 0;
  for (const std::string_view name : names) {
    const std::size_t distance = edit_distance(typed, name);
    if (distance > std::max<std::size_t>(2, name.size() / 3)) continue;
    if (nearest.empty() || distance < nearest_distance) {
      nearest = name;
      nearest_distance = distance;
    }
  }
  return nearest;
}

}  // namespace parsum
