// SPDX-License-Identifier: MIT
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

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db/DBEngine.h"
#include "db/engines/PostgreSQLLibrary.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

constexpr const char* kMask = "***";

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

bool StartsWithNoCase(const std::string& S, const char* P) {
  return Lower(S.substr(0, std::strlen(P))) == P;
}

bool IsUri(const std::string& S) {
  return StartsWithNoCase(S, "postgresql://") || StartsWithNoCase(S, "postgres://");
}

bool Space(char C) { return std::isspace(static_cast<unsigned char>(C)) != 0; }
bool Letter(char C) { return std::isalpha(static_cast<unsigned char>(C)) != 0; }

// Where the part of a URI-like name that names its scheme ends (after the ':' and '/' that
// follow it), or npos when the name does not start like a URI: "postgres" with up to three more
// letters (a misspelt "postgresql"), then ':' or '/'; or any scheme followed by "://". Blanks and
// quotes before it, and blanks around its ':' and '/', do not count.
size_t UriLikeSchemeEnd(const std::string& S) {
  size_t i = 0;
  while (i < S.size() && (Space(S[i]) || S[i] == '"' || S[i] == '\'')) ++i;
  if (i >= S.size() || !Letter(S[i])) return std::string::npos;
  const size_t start = i;
  while (i < S.size() && (std::isalnum(static_cast<unsigned char>(S[i])) || S[i] == '+' ||
                          S[i] == '.' || S[i] == '-'))
    ++i;
  const std::string scheme = Lower(S.substr(start, i - start));
  const bool postgres = scheme.rfind("postgres", 0) == 0 && scheme.size() <= 11 &&
                        std::all_of(scheme.begin(), scheme.end(), [](char C) { return Letter(C); });
  size_t j = i;
  while (j < S.size() && Space(S[j])) ++j;
  size_t slashes = 0, colons = 0;
  size_t end = j;
  while (end < S.size() && (S[end] == ':' || S[end] == '/' || Space(S[end]))) {
    if (S[end] == ':') ++colons;
    if (S[end] == '/') ++slashes;
    ++end;
  }
  if (postgres && (colons > 0 || slashes > 0)) return end;
  if (colons > 0 && slashes >= 2 && j < S.size() && S[j] == ':') return end;
  return std::string::npos;
}

bool LooksLikeUri(const std::string& S) { return UriLikeSchemeEnd(S) != std::string::npos; }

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

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string PercentDecode(const std::string& S) {
  std::string out;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '%' && i + 2 < S.size() && HexDigit(S[i + 1]) >= 0 && HexDigit(S[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(S[i + 1]) * 16 + HexDigit(S[i + 2]));
      i += 2;
    } else {
      out += S[i];
    }
  }
  return out;
}

// The byte count at which the server cuts a name it echoes (a database or role name).
constexpr size_t kServerNameBytes = 63;

class TMasker {
 public:
  explicit TMasker(TConnectionSecrets* Secrets) : fSecrets(Secrets) {}

  std::string Mask(const std::string& S, int Depth = 0) {
    if (Depth > 4) return Secret(S);
    if (IsUri(S)) return MaskUri(S, Depth);
    // A misspelt URI shows its scheme only: where its password ends cannot be told.
    if (const size_t end = UriLikeSchemeEnd(S); end != std::string::npos)
      return S.substr(0, end) + (end < S.size() ? Secret(S.substr(end)) : "");
    return MaskPairs(S, Depth);
  }

 private:
  std::string Secret(const std::string& Raw) {
    if (!Raw.empty()) {
      Hide(Raw);
      if (const std::string decoded = PercentDecode(Raw); decoded != Raw) Hide(decoded);
    }
    return kMask;
  }
  void Hide(const std::string& Value) {
    fWhole.push_back(Value);
    if (fSecrets) fSecrets->Whole.push_back(Value);
  }

  // A server that is given the nested connection string Nested as a name echoes it cut at
  // kServerNameBytes (or a few bytes before, at a character's start): a secret that the cut
  // goes through is echoed as its beginning.
  void NoteCuts(const std::string& Nested, size_t FirstSecret) {
    if (!fSecrets || Nested.size() <= kServerNameBytes - 4) return;
    for (size_t k = FirstSecret; k < fWhole.size(); ++k) {
      const std::string& secret = fWhole[k];
      for (size_t p = Nested.find(secret); p != std::string::npos; p = Nested.find(secret, p + 1))
        for (size_t cut = kServerNameBytes - 4; cut <= kServerNameBytes; ++cut)
          if (p < cut && cut < p + secret.size())
            fSecrets->Cut.push_back(secret.substr(0, cut - p));
    }
  }

  // The shown form of Value given under Key (Value unquoted); Changed when it differs.
  std::string Value(const std::string& Key, const std::string& Value, int Depth, bool& Changed) {
    const auto& k = Keywords();
    auto it = k.find(Key);
    Changed = true;
    if (it == k.end() || !it->second) return Secret(Value);
    // dbname (and any shown value) may itself be a connection string holding a password.
    if (Value.find('=') != std::string::npos || IsUri(Value) || LooksLikeUri(Value)) {
      const size_t first = fWhole.size();
      std::string inner = Mask(Value, Depth + 1);
      NoteCuts(Value, first);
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

  TConnectionSecrets* fSecrets;
  std::vector<std::string> fWhole;  // every value hidden so far
};

}  // namespace

bool IsPostgreSQLConnectionString(const std::string& Name) {
  if (Name.rfind('/', 0) == 0 || Name.rfind("./", 0) == 0) return false;
  if (IsUri(Name) || LooksLikeUri(Name)) return true;
  size_t i = 0;
  while (i < Name.size() && Space(Name[i])) ++i;
  const size_t start = i;
  while (i < Name.size() && (std::isalnum(static_cast<unsigned char>(Name[i])) || Name[i] == '_'))
    ++i;
  if (i == start || std::isdigit(static_cast<unsigned char>(Name[start]))) return false;
  while (i < Name.size() && Space(Name[i])) ++i;
  return i < Name.size() && Name[i] == '=';
}

std::string ConnectionStringProblem(const std::string& Name) {
  if (IsUri(Name) || !LooksLikeUri(Name)) return "";
  return "it starts like a URI but is none: a PostgreSQL URI starts with postgresql:// or "
         "postgres://, and a file whose name starts so is named ./NAME";
}

std::string ScrubSecrets(const std::string& Text, const TConnectionSecrets& Secrets) {
  std::vector<bool> hidden(Text.size(), false);
  const auto hide = [&](const std::string& Secret, bool AtCut) {
    if (Secret.empty()) return;
    for (size_t p = Text.find(Secret); p != std::string::npos; p = Text.find(Secret, p + 1)) {
      const size_t end = p + Secret.size();
      if (AtCut && end < Text.size() && Text[end] != '"' && Text[end] != '\n') continue;
      std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(p),
                hidden.begin() + static_cast<std::ptrdiff_t>(end), true);
    }
  };
  for (const auto& s : Secrets.Whole) hide(s, false);
  for (const auto& s : Secrets.Cut) hide(s, true);
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (!hidden[i]) {
      out += Text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += kMask;
    }
  }
  return out;
}

std::string MaskPostgreSQLPassword(const std::string& ConnectionString,
                                   TConnectionSecrets* Secrets) {
  if (!IsPostgreSQLConnectionString(ConnectionString)) return ConnectionString;
  return TMasker(Secrets).Mask(ConnectionString);
}

bool MaskPasswordInPlace(char* Text) {
  if (!Text) return false;
  const std::string s = Text;
  TConnectionSecrets secrets;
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
  for (const std::string& secret : secrets.Whole)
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
    std::string line;
    for (const char ch : Message.substr(from, end - from)) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '\t' || c == '\r')
        line += ' ';
      else if (c < 0x20 || c == 0x7f)
        line += Format("\\x%02x", unsigned(c));  // shown, never sent to a terminal
      else
        line += ch;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    size_t lead = 0;
    while (lead < line.size() && line[lead] == ' ') ++lead;
    if (lead < line.size()) lines.push_back((lines.empty() ? "" : "  ") + line.substr(lead));
    from = end + 1;
  }
  return lines;
}

std::string ServerMessage(const std::string& Headline, const std::string& Words) {
  std::string out = Headline + ":";
  for (const std::string& line : MessageLines(Words))
    out += "\n  " + line.substr(line.find_first_not_of(' '));
  return out;
}

}  // namespace fonora
