// Minisign verification: interoperation with the minisign command in both directions, and
// refusal of every single-byte change of what a signature covers.
#include "core/minisign.hpp"

#include "core/hash.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plenfold {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so no line endings are translated.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Truncates any earlier contents, so a second write replaces the first one completely.
void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// mkdtemp replaces the XXXXXX in place with a unique name and creates the directory.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "minisign-test-XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path, ec);
  }
};

TEST(Minisign, OwnSignaturesVerifyAndKeyFormsAgree) {
  auto key = minisign_generate_key();
  std::string b64 = minisign_public_key_base64(key.pub);
  // The key file text is 113 bytes, and ceil(113/3) × 4 = 152.
  EXPECT_EQ(b64.size(), 152u);
  auto parsed = parse_minisign_public_key(b64);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, key.pub);

  std::string sig = minisign_sign(key, "hello", "timestamp:1 file:hello");
  // An unrelated key comes first, so the signer's index must come back as 1, not 0.
  std::vector<MinisignPublicKey> keys{minisign_generate_key().pub, key.pub};
  auto ok = minisign_verify(keys, "hello", sig);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->trusted_comment, "timestamp:1 file:hello");
  EXPECT_EQ(ok->key_index, 1u);
  // Carriage returns before the line feeds (a file that passed through another system).
  std::string crlf;
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(minisign_verify(keys, "hello", crlf).ok());

  // The key id still matches, so a changed message is kBadSignature, not kUnknownKey.
  EXPECT_EQ(minisign_verify(keys, "hellO", sig).error(), MinisignFailure::kBadSignature);
  {
    TempDir dir;
    spit(dir.path / "m", "hello");
    EXPECT_TRUE(minisign_verify_file(keys, dir.path / "m", sig).ok());
    spit(dir.path / "m", "hello!");
    EXPECT_EQ(minisign_verify_file(keys, dir.path / "m", sig).error(), MinisignFailure::kBadSignature);
    // A file that cannot be opened is reported like a bad signature.
    EXPECT_EQ(minisign_verify_file(keys, dir.path / "missing", sig).error(), MinisignFailure::kBadSignature);
  }
  std::vector<MinisignPublicKey> other{minisign_generate_key().pub};
  EXPECT_EQ(minisign_verify(other, "hello", sig).error(), MinisignFailure::kUnknownKey);
  // No keys at all means no id can match.
  EXPECT_EQ(minisign_verify({}, "hello", sig).error(), MinisignFailure::kUnknownKey);
  // Same key id, different key.
  other[0].key_id = key.pub.key_id;
  // The id matches but the Ed25519 check fails, so the error is kBadSignature.
  EXPECT_EQ(minisign_verify(other, "hello", sig).error(), MinisignFailure::kBadSignature);
}

TEST(Minisign, MalformedTextsAreRefused) {
  auto key = minisign_generate_key();
  std::vector<MinisignPublicKey> keys{key.pub};
  std::string sig = minisign_sign(key, "m", "c");
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream ss(sig);
    // getline drops each line feed, so the cases below rebuild the text line by line.
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  const std::string cases[] = {
      "",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",                                   // no global line
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\nextra\n",          // fifth line
      lines[0] + "\n\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n",               // empty line
      "comment: x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n",                  // not untrusted
      lines[0] + "\n" + lines[1] + "\nuntrusted comment: c\n" + lines[3] + "\n",             // not trusted
      lines[0] + "\n" + lines[1] + " \n" + lines[2] + "\n" + lines[3] + "\n",                // space in Base64
      lines[0] + "\n" + lines[1].substr(0, 96) + "\n" + lines[2] + "\n" + lines[3] + "\n",   // short
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\r\r\n" + lines[3] + "\n",             // stray CR
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "AAAA\n",             // long global
  };
  for (const auto& c : cases) {
    auto r = minisign_verify(keys, "m", c);
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.error(), MinisignFailure::kMalformed) << c;
  }
  // Every entry must fail both as the configured Base64 file and as a bare key line.
  const char* bad_keys[] = {"", "AAAA", "untrusted comment: x", "RWQ====", "not base64 at all!"};
  for (auto k : bad_keys) {
    EXPECT_FALSE(parse_minisign_public_key(k).ok()) << k;
    EXPECT_FALSE(parse_minisign_key_line(k).ok()) << k;
  }
}

// Every byte that a signature depends on: the file, the key line, the signature line, the
// trusted comment line and the global signature line. (The untrusted comment's free text is
// covered by nothing, by design of the format; its prefix is checked.)
TEST(Minisign, EverySingleByteChangeIsRefused) {
  auto key = minisign_generate_key();
  const std::string file = "{\"kind\":\"x\",\"n\":12345}\n";
  // The tab in the trusted comment shows that split_lines accepts it; only "\r", "\0" and the line
  // length are refused within a line.
  const std::string sig = minisign_sign(key, file, "timestamp:1700000000\tfile:manifest.json", "sig");
  std::string key_file = minisign_public_key_file(key.pub);
  // The second line of the key file, the 56-character key line.
  const std::string key_line = key_file.substr(key_file.find('\n') + 1, 56);
  ASSERT_TRUE(parse_minisign_key_line(key_line).ok());

  // The key is parsed on each call, so a changed key line may fail either at parsing or at
  // verification.
  auto verifies = [](const std::string& key_text, const std::string& message, const std::string& sig_text) {
    auto k = parse_minisign_key_line(key_text);
    if (!k.ok()) return false;
    std::vector<MinisignPublicKey> keys{*k};
    return minisign_verify(keys, message, sig_text).ok();
  };
  ASSERT_TRUE(verifies(key_line, file, sig));

  // Index just past the first line feed. covered_from - 1 is that line feed itself.
  const std::size_t covered_from = sig.find('\n') + 1;  // after the untrusted comment line
  const std::string prefix = "untrusted comment: ";
  struct Target {
    const char* name;
    int which;  // 0 file, 1 key line, 2 signature text
  } targets[] = {{"file", 0}, {"key", 1}, {"signature", 2}};
  // 0x01 flips the low bit, 0x20 swaps the case of letters, and 0x80 gives a byte outside ASCII
  // that the Base64 alphabet check refuses.
  const unsigned char deltas[] = {0x01, 0x20, 0x80};
  for (const auto& t : targets) {
    const std::string& base = t.which == 0 ? file : t.which == 1 ? key_line : sig;
    for (std::size_t i = 0; i < base.size(); ++i) {
      // Skips only the free text of the untrusted comment. The prefix and the line feed after it
      // are still changed and must be refused.
      if (t.which == 2 && i >= prefix.size() && i < covered_from - 1) continue;
      for (unsigned char d : deltas) {
        std::string changed = base;
        changed[i] = static_cast<char>(static_cast<unsigned char>(changed[i]) ^ d);
        bool ok = t.which == 0   ? verifies(key_line, changed, sig)
                  : t.which == 1 ? verifies(changed, file, sig)
                                 : verifies(key_line, file, changed);
        EXPECT_FALSE(ok) << t.name << " byte " << i << " ^ " << int(d);
      }
    }
  }
}

#ifdef PLENFOLD_MINISIGN
// Output is discarded, and std::system's status is returned, which is 0 when the command succeeds.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(MinisignInterop, TheCommandsKeysAndSignaturesVerifyHere) {
  TempDir dir;
  auto pub = dir.path / "k.pub", sec = dir.path / "k.key", msg = dir.path / "bundle.bin";
  // -W writes the secret key without encryption, the only form parse_minisign_secret_key_file
  // accepts.
  ASSERT_EQ(run(std::string(PLENFOLD_MINISIGN) + " -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'"), 0);
  std::string payload(300000, '\0');
  // A fixed, non-repeating-looking pattern, so any flipped byte is a real change.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  spit(msg, payload);
  // The command writes the signature beside the message as bundle.bin.minisig, which is read
  // below.
  ASSERT_EQ(run(std::string(PLENFOLD_MINISIGN) + " -S -s '" + sec.string() + "' -m '" + msg.string() +
                "' -t 'release 7'"),
            0);
  std::string key_file = slurp(pub);
  std::string encoded = base64_encode(key_file);
  auto key = parse_minisign_public_key(encoded);
  ASSERT_TRUE(key.ok()) << key.error();
  std::vector<MinisignPublicKey> keys{*key};
  std::string sig = slurp(msg.string() + ".minisig");
  auto r = minisign_verify(keys, payload, sig);
  ASSERT_TRUE(r.ok()) << minisign_failure_text(r.error());
  EXPECT_EQ(r->trusted_comment, "release 7");
  // One flipped bit in the middle of the payload must break the file signature.
  payload[123456] ^= 1;
  EXPECT_EQ(minisign_verify(keys, payload, sig).error(), MinisignFailure::kBadSignature);

  // The secret key file it wrote signs here as it does there.
  auto secret = parse_minisign_secret_key_file(slurp(sec));
  ASSERT_TRUE(secret.ok()) << secret.error();
  // The public key derived from the secret file must equal the one the command wrote.
  EXPECT_EQ(secret->pub, *key);

  // The legacy format is refused even with the right key.
  ASSERT_EQ(run(std::string(PLENFOLD_MINISIGN) + " -S -l -s '" + sec.string() + "' -m '" + msg.string() +
                "' -x '" + dir.path.string() + "/legacy.sig'"),
            0);
  // Restores the payload to the bytes on disk, so that only the legacy tag explains the failure.
  payload[123456] ^= 1;
  EXPECT_EQ(minisign_verify(keys, payload, slurp(dir.path / "legacy.sig")).error(), MinisignFailure::kLegacy);
}

TEST(MinisignInterop, OurKeysAndSignaturesVerifyThere) {
  TempDir dir;
  auto key = minisign_generate_key();
  spit(dir.path / "k.pub", minisign_public_key_file(key.pub));
  const std::string payload = "launcher bundle bytes\n";
  spit(dir.path / "m", payload);
  spit(dir.path / "m.minisig", minisign_sign(key, payload, "seq 3"));
  // -H makes the command accept only prehashed signatures, which is the only kind minisign_sign
  // makes.
  const std::string verify = std::string(PLENFOLD_MINISIGN) + " -V -H -p '" + (dir.path / "k.pub").string() +
                             "' -m '" + (dir.path / "m").string() + "'";
  EXPECT_EQ(run(verify), 0);
  spit(dir.path / "m", payload + " ");
  // One appended space must make the command refuse the signature.
  EXPECT_NE(run(verify), 0);
}
#endif

}  // namespace
}  // namespace plenfold
