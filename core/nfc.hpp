#pragma once
// NFC records: the arguments of the nfc capability's read and write methods, their limits and
// messages, and the NDEF message a write would put on a tag.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace plenfold {

inline constexpr std::uint32_t kNfcDefaultTimeoutMs = 30000;
inline constexpr std::size_t kNdefMaxMessage = 8192;

struct NfcTextRecord {
  std::string text;
  std::string lang = "en";
};
struct NfcUrlRecord {
  std::string url;
};
struct NfcMimeRecord {
  std::string mime;
  std::vector<std::uint8_t> data;  // decoded from dataBase64
};
using NfcRecord = std::variant<NfcTextRecord, NfcUrlRecord, NfcMimeRecord>;

struct NfcRead {
  std::uint32_t timeout_ms = kNfcDefaultTimeoutMs;
  std::optional<std::string> message;
};
struct NfcWrite {
  std::vector<NfcRecord> records;
  std::uint32_t timeout_ms = kNfcDefaultTimeoutMs;
  std::optional<std::string> message;
  std::vector<std::uint8_t> ndef;  // the encoded message
};

// The arguments of read: { timeoutMs?, message? }; absent or null counts as {}.
Result<NfcRead> check_nfc_read(const json& args);
// The arguments of write: { records, timeoutMs?, message? }, checked and encoded.
Result<NfcWrite> check_nfc_write(const json& args);

// One record's NDEF type name format, type and payload.
struct NdefRecord {
  std::uint8_t tnf;
  std::string type;
  std::vector<std::uint8_t> payload;
};
NdefRecord ndef_record(const NfcRecord& record);
// The records one after another with MB, ME and SR set as they apply; fails with the limit's
// message when a type or payload is too long or the message exceeds 8192 bytes.
Result<std::vector<std::uint8_t>> encode_ndef(std::span<const NfcRecord> records);

// The URI identifier table of URI records: code 1 to 35, index 0 is the empty prefix.
std::span<const std::string_view> uri_identifier_table();
// The code of the first entry the address begins with (0 when none) and the rest of it.
std::pair<std::uint8_t, std::string_view> uri_identifier(std::string_view address);

}  // namespace plenfold
