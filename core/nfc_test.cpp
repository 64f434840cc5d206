/*
 * Table-driven tests of NFC argument checking, the NDEF bytes of encoded writes, and the URI
 * prefix table. Expected errors are exact strings, and an empty string stands for success. The
 * shape messages are repeated here because nfc.cpp keeps its own copies inside an anonymous
 * namespace.
 */
#include "core/nfc.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hash.hpp"

namespace plenfold {
namespace {

// Must match the texts in nfc.cpp exactly, or every shape case fails.
const std::string kReadShape = "read takes { timeoutMs?, message? }";
const std::string kWriteShape = "write takes { records, timeoutMs?, message? } with text, url and mime records";

// Has no lang member, so the record takes the default "en".
json text_record(std::string text) { return json{{"type", "text"}, {"text", std::move(text)}}; }
json write_of(json records) { return json{{"records", std::move(records)}}; }

// Two lowercase hex digits per byte, high nibble first, so an encoding compares as one string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(NfcRead, Arguments) {
  struct Case {
    json args;
    // An empty text stands for success; any other text is the exact expected error.
    std::string want;  // "" passes, else the message
    // Unless a case gives one, a passing case must produce the default of 30000.
    std::uint32_t timeout = 30000;
  } cases[] = {
      {json::object(), ""},
      {nullptr, ""},
      {json{{"timeoutMs", 1000}}, "", 1000},
      {json{{"timeoutMs", 60000}, {"message", "Hold your card near"}}, "", 60000},
      {json{{"timeoutMs", 999}}, "timeoutMs is 1000 to 60000"},
      {json{{"timeoutMs", 60001}}, "timeoutMs is 1000 to 60000"},
      {json{{"timeoutMs", -5}}, "timeoutMs is 1000 to 60000"},
      {json{{"timeoutMs", "1000"}}, kReadShape},
      {json{{"message", 5}}, kReadShape},
      {json{{"records", json::array()}}, kReadShape},
      {json::array(), kReadShape},
      {json("x"), kReadShape},
      {json{{"message", std::string(120, 'm')}}, ""},
      {json{{"message", std::string(121, 'm')}}, "message is plain text up to 120 characters"},
      {json{{"message", "line\nbreak"}}, "message is plain text up to 120 characters"},
      {json{{"message", "c1 \xC2\x9F"}}, "message is plain text up to 120 characters"},
      {json{{"message", "del \x7F"}}, "message is plain text up to 120 characters"},
      // Characters, not bytes: 120 two-byte letters pass.
      {json{{"message", [] {
               // 120 two-byte sequences: 240 bytes but 120 characters, right at the limit.
               std::string s;
               for (int i = 0; i < 120; ++i) s += "\xC3\xA9";
               return s;
             }()}},
       ""},
      // The timeout is checked before the message.
      {json{{"timeoutMs", 5}, {"message", "\n"}}, "timeoutMs is 1000 to 60000"},
  };
  for (const auto& c : cases) {
    auto r = check_nfc_read(c.args);
    // Comparing r's error (or "" on success) with want tests passing and failing cases with one
    // expectation.
    EXPECT_EQ(r ? "" : r.error(), c.want) << c.args.dump();
    // The timeout is only compared when the check passed.
    if (r) {
      EXPECT_EQ(r->timeout_ms, c.timeout) << c.args.dump();
    }
  }
}

TEST(NfcWrite, Arguments) {
  json nine = json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(text_record("x"));
  json eight = nine;
  // Removing index 8 leaves eight records, the largest count allowed.
  eight.erase(8);
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {write_of(json::array({text_record("hi")})), ""},
      {write_of(eight), ""},
      {write_of(nine), "a message has 1 to 8 records"},
      {write_of(json::array()), "a message has 1 to 8 records"},
      {nullptr, kWriteShape},
      {json::object(), kWriteShape},
      {json{{"records", text_record("x")}}, kWriteShape},
      {json{{"records", json::array({text_record("x")})}, {"extra", 1}}, kWriteShape},
      {write_of(json::array({json{{"type", "uri"}, {"url", "https://a/"}}})), kWriteShape},
      {write_of(json::array({json{{"type", "text"}}})), kWriteShape},
      {write_of(json::array({json{{"type", "text"}, {"text", "x"}, {"extra", 1}}})), kWriteShape},
      {write_of(json::array({json{{"type", "mime"}, {"mime", "a/b"}, {"dataBase64", "not base64!"}}})), kWriteShape},
      {write_of(json::array({"text"})), kWriteShape},
      {write_of(json::array({text_record("")})), "a text record is not empty"},
      {write_of(json::array({json{{"type", "text"}, {"text", "x"}, {"lang", "pt-BR"}}})), ""},
      {write_of(json::array({json{{"type", "text"}, {"text", "x"}, {"lang", ""}}})), "lang is a language tag such as en or pt-BR"},
      {write_of(json::array({json{{"type", "text"}, {"text", "x"}, {"lang", std::string(36, 'a')}}})),
       "lang is a language tag such as en or pt-BR"},
      {write_of(json::array({json{{"type", "text"}, {"text", "x"}, {"lang", "en_US"}}})),
       "lang is a language tag such as en or pt-BR"},
      {write_of(json::array({json{{"type", "url"}, {"url", "https://www.example.org/a"}}})), ""},
      {write_of(json::array({json{{"type", "url"}, {"url", "tel:+123"}}})), ""},
      {write_of(json::array({json{{"type", "url"}, {"url", "mailto:a@b.c"}}})), ""},
      {write_of(json::array({json{{"type", "url"}, {"url", ""}}})), "url is an http, https, tel or mailto address"},
      {write_of(json::array({json{{"type", "url"}, {"url", "ftp://x/"}}})), "url is an http, https, tel or mailto address"},
      {write_of(json::array({json{{"type", "url"}, {"url", " https://x/"}}})), "url is an http, https, tel or mailto address"},
      {write_of(json::array({json{{"type", "url"}, {"url", "https://x/" + std::string(2039, 'a')}}})),
       "url is an http, https, tel or mailto address"},
      {write_of(json::array({json{{"type", "mime"}, {"mime", "application/json"}, {"dataBase64", "e30="}}})), ""},
      {write_of(json::array({json{{"type", "mime"}, {"mime", "json"}, {"dataBase64", ""}}})),
       "mime is a type such as application/json"},
      {write_of(json::array({json{{"type", "mime"}, {"mime", "a/" + std::string(254, 'b')}, {"dataBase64", ""}}})),
       "record type too long"},
      // The first failing record decides; records come before the timeout and the message.
      {write_of(json::array({text_record(""), json{{"type", "url"}, {"url", "x"}}})), "a text record is not empty"},
      {json{{"records", json::array({text_record("")})}, {"timeoutMs", 1}}, "a text record is not empty"},
      {json{{"records", json::array({text_record("x")})}, {"timeoutMs", 1}, {"message", "\n"}}, "timeoutMs is 1000 to 60000"},
      {json{{"records", json::array({text_record("x")})}, {"message", "\n"}}, "message is plain text up to 120 characters"},
      // Larger than 8192 bytes once encoded: 2 x (4 + 1 + 4096) + ... for two text records.
      {write_of(json::array({text_record(std::string(4096, 'a')), text_record(std::string(4090, 'b'))})),
       "the message is 8206 bytes; the most is 8192"},
  };
  // The dump is cut to 200 characters because some cases carry thousands.
  for (const auto& c : cases) {
    auto r = check_nfc_write(c.args);
    EXPECT_EQ(r ? "" : r.error(), c.want) << c.args.dump().substr(0, 200);
  }
}

TEST(NfcWrite, Encoding) {
  // Records a test failure if the write fails, then returns an empty string so the comparison
  // fails too.
  auto encoded = [](json records) {
    auto r = check_nfc_write(write_of(std::move(records)));
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? hex(r->ndef) : std::string();
  };
  // One text record: MB|ME|SR|well-known, type "T", status byte 2, "en", "hi".
  EXPECT_EQ(encoded(json::array({text_record("hi")})), "d101055402656e6869");
  // A URI record beginning with "https://www." carries code 2 and the rest.
  EXPECT_EQ(encoded(json::array({json{{"type", "url"}, {"url", "https://www.a.b/"}}})), "d1010555" "02" "612e622f");
  // Two records: MB on the first, ME on the last; the mime type is written in lower case.
  EXPECT_EQ(encoded(json::array({json{{"type", "url"}, {"url", "tel:1"}},
                                 json{{"type", "mime"}, {"mime", "Text/Plain"}, {"dataBase64", "eHk="}}})),
            "91010255" "0531" "520a02" "746578742f706c61696e" "7879");

  // SR up to 255 payload bytes; from 256 on a four-byte length.
  const std::string b255 = base64_encode(std::string(255, 'z'));
  // 256 is the first payload length that needs the four-byte form.
  const std::string b256 = base64_encode(std::string(256, 'z'));
  const auto short_hex = encoded(json::array({json{{"type", "mime"}, {"mime", "a/b"}, {"dataBase64", b255}}}));
  // d2 is MB|ME|SR|media, 03 the type length, ff a payload of 255.
  EXPECT_EQ(short_hex.substr(0, 12), "d203ff" "612f62");
  const auto long_hex = encoded(json::array({json{{"type", "mime"}, {"mime", "a/b"}, {"dataBase64", b256}}}));
  // c2 is the same header without SR, followed by the four-byte length 256.
  EXPECT_EQ(long_hex.substr(0, 18), "c203" "00000100" "612f62");
  // 1 header + 1 type length + 4 payload length + 3 type + 256 payload, two hex digits each.
  EXPECT_EQ(long_hex.size(), (1 + 1 + 4 + 3 + 256) * 2u);
}

TEST(NfcWrite, UriIdentifierTable) {
  const auto table = uri_identifier_table();
  // 36 entries, counting the empty prefix at index 0.
  ASSERT_EQ(table.size(), 36u);
  EXPECT_EQ(table[1], "http://www.");
  EXPECT_EQ(table[35], "urn:nfc:");
  struct Case {
    std::string address;
    int code;
    std::string rest;
  } cases[] = {
      {"http://www.a/", 1, "a/"},   {"https://www.a/", 2, "a/"},  {"http://a/", 3, "a/"},
      {"https://a/", 4, "a/"},      {"tel:+1", 5, "+1"},          {"mailto:x@y", 6, "x@y"},
      {"HTTPS://a/", 0, "HTTPS://a/"},  // prefixes are compared as written
      {"urn:nfc:x", 19, "nfc:x"},   // the first entry that matches decides
      {"file:///x", 29, "/x"},      {"sips:a", 22, "a"},          {"", 0, ""},
  };
  // Code and rest are checked separately, so a wrong split shows even when the code is right.
  for (const auto& c : cases) {
    const auto [code, rest] = uri_identifier(c.address);
    EXPECT_EQ(code, c.code) << c.address;
    EXPECT_EQ(rest, c.rest) << c.address;
  }
}

}  // namespace
}  // namespace plenfold
