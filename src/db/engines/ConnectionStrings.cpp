// What a database name is, and how a PostgreSQL connection string is shown. A name that
// starts with postgres:// or postgresql:// (any case), or whose first token is `keyword=`, is a
// connection string: libpq accepts it or it is refused; it is never taken as a file name. A
// name starting with / or ./ is always a file.
//
// Masking covers every form libpq reads a password from: the user information of a URI (up to
// its last '@', so a '/' in the password is no end), URI query parameters, key=value pairs
// quoted or not, and connection strings nested in a dbname value. A value is shown only when
// its keyword is one libpq knows and does not treat as secret: misspelt, unknown or
// differently cased keywords are masked too, since libpq may not have read them as meant.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db/DBEngine.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

constexpr const char* kMask = "***";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWithNoCase(const std::string& s, const char* p) {
  return Lower(s.substr(0, std::strlen(p))) == p;
}

bool IsUri(const std::string& s) {
  return StartsWithNoCase(s, "postgresql://") || StartsWithNoCase(s, "postgres://");
}

// libpq's keywords: true for those whose value it shows (not a password).
const std::map<std::string, bool>& Keywords() {
  static const std::map<std::string, bool> keywords = [] {
    std::map<std::string, bool> k;
    if (PQconninfoOption* opts = PQconndefaults()) {
      for (PQconninfoOption* o = opts; o->keyword; ++o)
        k[o->keyword] = !(o->dispchar && std::strchr(o->dispchar, '*'));
      PQconninfoFree(opts);
    }
    k["password"] = false;
    return k;
  }();
  return keywords;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

class TMasker {
 public:
  explicit TMasker(std::vector<std::string>* Secrets) : fSecrets(Secrets) {}

  std::string Mask(const std::string& S, int Depth = 0) {
    if (Depth > 4) return Secret(S);
    return IsUri(S) ? MaskUri(S, Depth) : MaskPairs(S, Depth);
  }

 private:
  std::string Secret(const std::string& Raw) {
    if (fSecrets && !Raw.empty()) {
      fSecrets->push_back(Raw);
      const std::string decoded = PercentDecode(Raw);
      if (decoded != Raw) fSecrets->push_back(decoded);
    }
    return kMask;
  }

  // The shown form of Value given under Key (Value unquoted); Changed when it differs.
  std::string Value(const std::string& Key, const std::string& Value, int Depth, bool& Changed) {
    const auto& k = Keywords();
    auto it = k.find(Key);
    Changed = true;
    if (it == k.end() || !it->second) return Secret(Value);
    // dbname (and any shown value) may itself be a connection string holding a password.
    if (Value.find('=') != std::string::npos || IsUri(Value)) {
      std::string inner = Mask(Value, Depth + 1);
      if (inner != Value) return inner;
    }
    Changed = false;
    return Value;
  }

  std::string MaskUri(const std::string& S, int Depth) {
    const size_t start = S.find("://") + 3;
    const size_t query = S.find('?', start);
    const std::string head =
        S.substr(start, (query == std::string::npos ? S.size() : query) - start);
    std::string out = S.substr(0, start);
    // The user information ends at the last '@' before the query: a password may hold '/'.
    if (size_t at = head.rfind('@'); at != std::string::npos) {
      const std::string user = head.substr(0, at);
      if (size_t colon = user.find(':'); colon != std::string::npos)
        out += user.substr(0, colon + 1) + Secret(user.substr(colon + 1)) + head.substr(at);
      else
        out += head;
    } else {
      out += head;
    }
    if (query == std::string::npos) return out;
    out += '?';
    const std::string q = S.substr(query + 1);
    for (size_t from = 0; from <= q.size();) {
      size_t end = q.find('&', from);
      if (end == std::string::npos) end = q.size();
      const std::string part = q.substr(from, end - from);
      const size_t eq = part.find('=');
      if (from) out += '&';
      if (eq == std::string::npos) {
        out += part.empty() ? part : Secret(part);
      } else {
        bool changed = false;
        const std::string raw = part.substr(eq + 1);
        const std::string shown =
            Value(Lower(PercentDecode(part.substr(0, eq))), PercentDecode(raw), Depth, changed);
        out += part.substr(0, eq + 1) + (changed ? shown : raw);
      }
      from = end + 1;
    }
    return out;
  }

  std::string MaskPairs(const std::string& S, int Depth) {
    std::string out;
    size_t i = 0;
    while (i < S.size()) {
      if (Space(S[i])) {
        out += S[i++];
        continue;
      }
      size_t keyEnd = i;
      while (keyEnd < S.size() && S[keyEnd] != '=' && !Space(S[keyEnd])) ++keyEnd;
      size_t j = keyEnd;
      while (j < S.size() && Space(S[j])) ++j;
      if (j >= S.size() || S[j] != '=') {
        out += Secret(S.substr(i));  // not key=value: libpq refuses it; show none of it
        break;
      }
      const std::string key = Lower(S.substr(i, keyEnd - i));
      ++j;
      while (j < S.size() && Space(S[j])) ++j;
      std::string value;
      size_t end = j;
      if (end < S.size() && S[end] == '\'') {
        for (++end; end < S.size() && S[end] != '\''; ++end) {
          if (S[end] == '\\' && end + 1 < S.size()) ++end;
          value += S[end];
        }
        end = std::min(end + 1, S.size());
      } else {
        for (; end < S.size() && !Space(S[end]); ++end) {
          if (S[end] == '\\' && end + 1 < S.size()) ++end;
          value += S[end];
        }
      }
      bool changed = false;
      const std::string shown = Value(key, value, Depth, changed);
      out += S.substr(i, j - i);
      if (!changed) {
        out += S.substr(j, end - j);
      } else if (shown == kMask) {
        out += shown;
      } else {
        std::string quoted = "'";
        for (char c : shown) {
          if (c == '\'' || c == '\\') quoted += '\\';
          quoted += c;
        }
        out += quoted + "'";
      }
      i = end;
    }
    return out;
  }

  std::vector<std::string>* fSecrets;
};

}  // namespace

bool IsPostgreSQLConnectionString(const std::string& Name) {
  if (Name.rfind('/', 0) == 0 || Name.rfind("./", 0) == 0) return false;
  if (IsUri(Name)) return true;
  size_t i = 0;
  while (i < Name.size() && Space(Name[i])) ++i;
  const size_t start = i;
  while (i < Name.size() && (std::isalnum(static_cast<unsigned char>(Name[i])) || Name[i] == '_'))
    ++i;
  if (i == start || std::isdigit(static_cast<unsigned char>(Name[start]))) return false;
  while (i < Name.size() && Space(Name[i])) ++i;
  return i < Name.size() && Name[i] == '=';
}

std::string MaskPostgreSQLPassword(const std::string& ConnectionString,
                                   std::vector<std::string>* Secrets) {
  if (!IsPostgreSQLConnectionString(ConnectionString)) return ConnectionString;
  return TMasker(Secrets).Mask(ConnectionString);
}

bool MaskPasswordInPlace(char* Text) {
  if (!Text) return false;
  const std::string s = Text;
  std::vector<std::string> secrets;
  const std::string masked = MaskPostgreSQLPassword(s, &secrets);
  if (masked == s) return false;
  if (masked.size() <= s.size()) {
    std::copy_n(masked.data(), masked.size(), Text);
    std::memset(Text + masked.size(), 0, s.size() - masked.size());
    return true;
  }
  // Too short a secret for "***": every character of it becomes '*' where it stands.
  std::string out = s;
  // The search goes on after each replacement: a secret of stars would be found again forever.
  for (const std::string& secret : secrets)
    for (size_t p = 0; !secret.empty() && (p = out.find(secret, p)) != std::string::npos;
         p += secret.size())
      out.replace(p, secret.size(), std::string(secret.size(), '*'));
  std::copy_n(out.data(), out.size(), Text);
  return true;
}

std::vector<std::string> MessageLines(const std::string& Message) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= Message.size()) {
    size_t end = Message.find('\n', from);
    if (end == std::string::npos) end = Message.size();
    std::string line = Message.substr(from, end - from);
    for (char& c : line)
      if (c == '\t' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    size_t lead = 0;
    while (lead < line.size() && line[lead] == ' ') ++lead;
    if (lead < line.size()) lines.push_back((lines.empty() ? "" : "  ") + line.substr(lead));
    from = end + 1;
  }
  return lines;
}

}  // namespace fonora
