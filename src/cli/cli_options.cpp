/*
 * Parses one command's arguments against its option table. ParseArgs reads left to right, puts
 * non-option words in the positional list, and resolves each option by name or alias with Find.
 * Values are filed under the option's Name, so Has, Value and Values are looked up by Name only. A
 * flag gets an empty value list, so Has is true for it while Value gives nullopt. The positional
 * count is checked only after the whole scan.
 */
#include "cli/cli_options.h"

namespace orvane::cli {

// The last value is returned; a Value option holds at most one.
std::optional<std::string> TParsedArgs::Value(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

// Returns a copy of the list, empty when the option was not given.
std::vector<std::string> TParsedArgs::Values(std::string_view name) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? std::vector<std::string>() : it->second;
}

namespace {

// A linear search where the first match wins; an empty alias never matches.
const TOption* Find(const TSyntax& syntax, std::string_view name) {
  for (const TOption& o : syntax.Options)
    if (o.Name == name || (!o.Alias.empty() && o.Alias == name)) return &o;
  return nullptr;
}

}  // namespace

bool ParseArgs(std::span<const std::string> args, const TSyntax& syntax, TParsedArgs& out, std::string& error) {
  // Reset first so that nothing from an earlier parse into the same object survives.
  out = TParsedArgs();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The empty word, "-" alone and any word not starting with '-' are positional. Example: "-5"
    // has two characters and a leading '-', so it is looked up as an option and fails as unknown.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      out.positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" for long options; a short alias takes its value from the
    // next argument only.
    std::string_view name = a;
    std::optional<std::string> inlineValue;
    // Only long options are split at '='; "-o=x" is looked up whole and rejected as unknown.
    if (a.rfind("--", 0) == 0) {
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = std::string_view(a).substr(0, eq);
        inlineValue = a.substr(eq + 1);
      }
    }
    const TOption* option = Find(syntax, name);
    if (!option) {
      error = "unknown option '" + std::string(name) + "'";
      return false;
    }
    // Creating the slot here is what records a flag for Has; giving a flag twice is accepted.
    std::vector<std::string>& slot = out.values_[std::string(option->Name)];
    if (option->Kind == TOptionKind::Flag) {
      if (inlineValue) {
        error = "option " + std::string(option->Name) + " takes no value";
        return false;
      }
      continue;
    }
    // A Repeated option just appends each value.
    if (option->Kind == TOptionKind::Value && !slot.empty()) {
      error = "option " + std::string(option->Name) + " is given more than once";
      return false;
    }
    if (!inlineValue) {
      // A trailing option with nothing after it fails. The next word is taken even if it starts
      // with '-', so "-o -" means standard output.
      if (i + 1 >= args.size()) {
        error = "option " + std::string(option->Name) + " needs a value";
        return false;
      }
      inlineValue = args[++i];
    }
    slot.push_back(std::move(*inlineValue));
  }
  if (out.positional_.size() < syntax.MinPositional) {
    error = "missing " + std::string(syntax.PositionalName);
    return false;
  }
  if (out.positional_.size() > syntax.MaxPositional) {
    // Names the first surplus word. Example: MaxPositional 1 and "a b c" report 'b'.
    error = "unexpected argument '" + out.positional_[syntax.MaxPositional] + "'";
    return false;
  }
  return true;
}

}  // namespace orvane::cli
