/*
 * Builds a tree of TJson values from JSON text with a recursive-descent parser. TJsonParser keeps
 * a reference to the input and a cursor p_ that every helper advances. Value looks at the next
 * character to choose object, array, string, literal or number, and recurses into child slots it
 * creates in place. Readers then walk the finished tree through the const indexers, which return
 * an empty Null node for absent keys or indices.
 */
#pragma once
// A small JSON reader for tests: parses ffprobe's output and orvane-cli's
// --json output (which also proves the latter is well-formed).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

// One node of any kind; only the members that match kind are filled in, and the others keep their
// defaults.
struct TJson {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<TJson> items;
  std::map<std::string, TJson> fields;

  // Missing keys yield a shared static Null node, so lookups such as j["a"]["b"][0] can be chained
  // without a check at each level.
  const TJson& operator[](const std::string& k) const {
    static const TJson none;
    auto it = fields.find(k);
    return it == fields.end() ? none : it->second;
  }
  const TJson& operator[](size_t i) const {
    static const TJson none;
    return i < items.size() ? items[i] : none;
  }
  bool Has(const std::string& k) const { return fields.count(k) != 0; }
  // Numbers are truncated toward zero. Strings go through strtol with base 0, so "0x10" gives 16
  // and "017" gives 15. Other kinds give 0.
  long Int() const { return kind == Number ? long(num) : kind == String ? std::strtol(str.c_str(), nullptr, 0) : 0; }
};

class TJsonParser {
 public:
  // Keeps a reference, not a copy, so the string must outlive the parser.
  explicit TJsonParser(const std::string& s) : s_(s) {}
  // False on malformed input or trailing garbage.
  bool Parse(TJson& out) {
    if (!Value(out)) return false;
    Ws();
    // Only whitespace may follow the top-level value. When false is returned, out can still hold a
    // partly built tree.
    return p_ == s_.size();
  }

 private:
  void Ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }
  bool Lit(const char* w) {
    size_t n = std::char_traits<char>::length(w);
    // compare stops at the end of the input, so a truncated word such as "tru" does not match.
    if (s_.compare(p_, n, w) != 0) return false;
    p_ += n;
    return true;
  }
  bool Str(std::string& out) {
    if (p_ >= s_.size() || s_[p_] != '"') return false;
    ++p_;
    while (p_ < s_.size() && s_[p_] != '"') {
      char c = s_[p_++];
      // Raw control characters below 0x20 are rejected inside strings.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (p_ + 4 > s_.size()) return false;
          unsigned v = std::stoul(s_.substr(p_, 4), nullptr, 16);
          p_ += 4;
          if (v < 0x80) out += char(v);
          else if (v < 0x800) { out += char(0xC0 | v >> 6); out += char(0x80 | (v & 0x3F)); }
          else { out += char(0xE0 | v >> 12); out += char(0x80 | ((v >> 6) & 0x3F)); out += char(0x80 | (v & 0x3F)); }
          break;
        }
        default: return false;
      }
    }
    // Reaching the end of the input without a closing quote rejects the string.
    if (p_ >= s_.size()) return false;
    ++p_;
    return true;
  }
  bool Value(TJson& v) {
    Ws();
    if (p_ >= s_.size()) return false;
    char c = s_[p_];
    if (c == '{') {
      v.kind = TJson::Object;
      ++p_;
      Ws();
      // An empty object is handled before the loop. Inside the loop every comma must be followed
      // by a key, so a trailing comma fails.
      if (p_ < s_.size() && s_[p_] == '}') { ++p_; return true; }
      for (;;) {
        Ws();
        std::string k;
        if (!Str(k)) return false;
        Ws();
        if (p_ >= s_.size() || s_[p_] != ':') return false;
        ++p_;
        // fields[k] creates the map entry first, and the value is then parsed straight into it.
        if (!Value(v.fields[k])) return false;
        Ws();
        if (p_ < s_.size() && s_[p_] == ',') { ++p_; continue; }
        if (p_ < s_.size() && s_[p_] == '}') { ++p_; return true; }
        return false;
      }
    }
    if (c == '[') {
      v.kind = TJson::Array;
      ++p_;
      Ws();
      if (p_ < s_.size() && s_[p_] == ']') { ++p_; return true; }
      for (;;) {
        // The slot is appended first and filled in place. On failure the partial element stays in
        // items.
        v.items.emplace_back();
        if (!Value(v.items.back())) return false;
        Ws();
        if (p_ < s_.size() && s_[p_] == ',') { ++p_; continue; }
        if (p_ < s_.size() && s_[p_] == ']') { ++p_; return true; }
        return false;
      }
    }
    if (c == '"') { v.kind = TJson::String; return Str(v.str); }
    if (Lit("true")) { v.kind = TJson::Bool; v.b = true; return true; }
    if (Lit("false")) { v.kind = TJson::Bool; return true; }
    if (Lit("null")) { v.kind = TJson::Null; return true; }
    // Takes any run of digits and the characters +-.eE as a number, then strtod converts the
    // longest valid prefix of that run.
    size_t start = p_;
    while (p_ < s_.size() && (isdigit(static_cast<unsigned char>(s_[p_])) || strchr("+-.eE", s_[p_]))) ++p_;
    if (start == p_) return false;
    v.kind = TJson::Number;
    v.num = std::strtod(s_.substr(start, p_ - start).c_str(), nullptr);
    return true;
  }
  const std::string& s_;
  size_t p_ = 0;
};

inline bool ParseJson(const std::string& s, TJson& out) { return TJsonParser(s).Parse(out); }

}  // namespace orvane::test
