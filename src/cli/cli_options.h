#pragma once
// The one option parser of orvane-cli. Each command describes its options in
// a table; the parser reads long options ("--pid 256", "--pid=256"), short
// aliases ("-o OUT"), flags, options that may be repeated, positional
// arguments and "--" (everything after it is positional; "-" alone is one
// too, meaning standard input or output). Anything else is a wrong argument,
// reported in one line.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli {

enum class TOptionKind {
  Flag,      // present or not; takes no value
  Value,     // takes one value; given at most once
  Repeated,  // takes one value each time it is given
};

struct TOption {
  std::string_view Name;   // "--pid"
  TOptionKind Kind = TOptionKind::Flag;
  std::string_view Alias;  // "-o", or empty
};

struct TSyntax {
  std::span<const TOption> Options;
  size_t MinPositional = 0;
  size_t MaxPositional = 0;
  std::string_view PositionalName = "FILE";  // for "missing FILE"
};

// The arguments of one command after parsing. Options are found by their
// Name (not the alias).
class TParsedArgs {
 public:
  bool Has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
  // The value of a Value option; nullopt when it was not given.
  std::optional<std::string> Value(std::string_view name) const;
  // Every value of a Repeated option, in the order given.
  std::vector<std::string> Values(std::string_view name) const;
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  friend bool ParseArgs(std::span<const std::string>, const TSyntax&, TParsedArgs&, std::string&);
  std::map<std::string, std::vector<std::string>> values_;  // flags hold no value
  std::vector<std::string> positional_;
};

// False with a one-line reason in `error` for an unknown option, a missing or
// unexpected value, an option given twice, or too few or too many positional
// arguments.
bool ParseArgs(std::span<const std::string> args, const TSyntax& syntax, TParsedArgs& out, std::string& error);

}  // namespace orvane::cli
