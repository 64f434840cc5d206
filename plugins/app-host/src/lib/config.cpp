#include "lib/config.hpp"

namespace plenfold::host {

const char* store_name(StoreKind s) {
  switch (s) {
    case StoreKind::Appstore: return "appstore";
    case StoreKind::Play: return "play";
    case StoreKind::Direct: return "direct";
  }
  return "direct";
}

std::optional<StoreKind> parse_store(std::string_view n) {
  for (auto s : {StoreKind::Appstore, StoreKind::Play, StoreKind::Direct}) {
    if (n == store_name(s)) return s;
  }
  return std::nullopt;
}

std::string ShellVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<ShellVersion> parse_shell_version(std::string_view text) {
  std::array<std::uint16_t, 3> parts{};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t len = pos - start;
    if (len < 1 || len > 4) return std::nullopt;
    if (len > 1 && text[start] == '0') return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = start; k < pos; ++k) v = v * 10 + static_cast<unsigned>(text[k] - '0');
    parts[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(v);
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  if (pos != text.size()) return std::nullopt;
  return ShellVersion{parts[0], parts[1], parts[2]};
}

}  // namespace plenfold::host
