#include "logon/uKvRsaText.h"

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <vector>

#include "platform/win/secrets.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

struct TKey {
  std::string n, e, d;
  size_t k;  // binary digits of n
};

// The classic textbook pair: 3233 = 61 * 53 has 12 bits, so plain blocks are
// 11 bits and cipher blocks 12.
const TKey kSmallKey{"3233", "17", "2753", 12};

// A key pair of `bits` bits, the same for every run of the tests.
TKey MakeKey(unsigned bits, unsigned long seed) {
  gmp_randclass random(gmp_randinit_default);
  random.seed(seed);
  auto prime = [&](unsigned size) {
    mpz_class x = random.get_z_bits(size);
    mpz_setbit(x.get_mpz_t(), size - 1);
    mpz_setbit(x.get_mpz_t(), size - 2);
    mpz_nextprime(x.get_mpz_t(), x.get_mpz_t());
    return x;
  };
  for (;;) {
    const mpz_class p = prime(bits / 2), q = prime(bits - bits / 2);
    const mpz_class phi = (p - 1) * (q - 1), e = 65537;
    if (p == q || gcd(e, phi) != 1) continue;
    mpz_class d;
    mpz_invert(d.get_mpz_t(), e.get_mpz_t(), phi.get_mpz_t());
    const mpz_class n = p * q;
    return {n.get_str(), e.get_str(), d.get_str(), mpz_sizeinbase(n.get_mpz_t(), 2)};
  }
}

std::string Hex(const AnsiString& bytes) { return HexEncode(bytes); }

TEST(HexDecode, PairsOfDigitsBecomeBytes) {
  const struct {
    const char* text;
    AnsiString bytes;
  } cases[] = {
      {"", ""},
      {"4", ""},                             // a lone character is ignored
      {"414", "A"},                          // ... and so is a trailing odd one
      {"4a6B", "Jk"},                        // either letter case
      {"zz", std::string(1, '\0')},          // not a number: byte 0
      {"4g41", std::string("\0A", 2)},       // one bad digit spoils its pair only
      {" 4-1+1", std::string("\0\0\0", 3)},  // signs and blanks are not digits
      {"00FFe0", std::string("\x00\xFF\xE0", 3)},
      {"éA41", std::string("\0A", 2)},  // é counts one character
      {"😀41", std::string("\0A", 2)},   // two: a surrogate pair
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(HexDecode(c.text)), Hex(c.bytes)) << c.text;
}

TEST(RsaText, StuffingPutsAOneAtEverySeventhPosition) {
  const struct {
    const char* bits;
    const char* stuffed;
  } cases[] = {
      {"", ""},
      {"101100", "101100"},                  // six characters: nothing after the last
      {"1011001110", "10110011110"},         // the worked example
      {"000000000000", "0000001000000"},     // 12 -> 13, no stuffed bit at the end
      {"0000000000000", "000000100000010"},  // 13 -> 15
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StuffBits(c.bits), c.stuffed) << c.bits;
    EXPECT_EQ(UnstuffBits(c.stuffed), c.bits) << c.stuffed;
  }
}

// Known cipher texts, bit for bit. The first is worked by hand with the
// identity exponent so that every step shows:
//   "A" -> 111 01000001 -> (7-bit blocks) 0001110 1000001
//   -> (8-bit blocks) 00001110 01000001 -> strip -> 111001000001
//   -> stuff -> 1110011000001 -> pad -> 00011100 11000001 = 1C C1
TEST(RsaText, KnownCipherTexts) {
  const struct {
    AnsiString plain;
    const char *encryptE, *decryptE, *n, *cipherHex;
  } cases[] = {
      {"A", "1", "1", "255", "1CC1"},
      {"", "17", "2753", "3233", "12C1"},
      // 8 * 1 + 3 bits: one whole plain block, no padding in front.
      {"A", "17", "2753", "3233", "03"},
      {"Hi", "17", "2753", "3233", "02DB78EB"},
      {std::string("\x00\x00\xFF\xE0", 4), "17", "2753", "3233", "25ED93572F5D63"},
      {"Provider=SQLOLEDB;Data Source=srv", "17", "2753", "3233",
       "12C19DAB75287AF6F4E35A2408DA7843D10B2C291C69E2BB074CBDD1E3C3DF76B53DDBB0D7A3F67F7A51A5FE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Hex(RsaTextEncrypt(c.plain, c.encryptE, c.n)), c.cipherHex);
    EXPECT_EQ(Hex(RsaTextDecrypt(HexDecode(c.cipherHex), c.decryptE, c.n)), Hex(c.plain));
  }
  EXPECT_EQ(RsaTextDecrypt("", "17", "3233"), "");
}

TEST(RsaText, DecryptionUndoesEncryptionForAnyBytes) {
  std::vector<TKey> keys{kSmallKey, MakeKey(64, 1), MakeKey(97, 2), MakeKey(521, 3),
                         MakeKey(1024, 4)};
  // The identity exponent with the smallest moduli: blocks of one and two bits.
  keys.push_back({"2", "1", "1", 2});
  keys.push_back({"5", "1", "1", 3});
  std::mt19937 rng(20130601);
  for (const auto& key : keys) {
    SCOPED_TRACE("modulus " + key.n);
    std::vector<AnsiString> plains{"", std::string(1, '\0'), std::string(40, '\0'),
                                   std::string("\xE0\xFF\xFE\x80", 4),
                                   "Provider=SQLOLEDB;Password=se\xF1or"};
    // Plain texts whose bits and marker fill the plain blocks exactly.
    for (size_t len = 1, found = 0; found < 2 && len < 4 * key.k; ++len)
      if ((8 * len + 3) % (key.k - 1) == 0) {
        plains.push_back(std::string(len, '\xE7'));
        ++found;
      }
    for (int i = 0; i < 40; ++i) {
      AnsiString p(std::uniform_int_distribution<size_t>(0, 200)(rng), '\0');
      for (auto& ch : p) ch = static_cast<char>(rng());
      if (i % 4 == 0 && !p.empty()) p[0] = '\0';  // leading zero bytes
      if (i % 4 == 1 && !p.empty()) p[0] = '\xF3';
      plains.push_back(p);
    }
    for (const auto& p : plains) {
      const AnsiString c = RsaTextEncrypt(p, key.e, key.n);
      ASSERT_EQ(Hex(RsaTextDecrypt(c, key.d, key.n)), Hex(p)) << "plain " << Hex(p);
    }
  }
}

TEST(RsaText, AnyBytesDecryptWithoutFailing) {
  const std::vector<TKey> keys{kSmallKey, MakeKey(64, 5), {"2", "1", "1", 2}, {"3", "0", "0", 2}};
  std::mt19937 rng(1006);
  for (int i = 0; i < 2000; ++i) {
    std::string junk(std::uniform_int_distribution<size_t>(0, 64)(rng), '\0');
    for (auto& ch : junk) {
      // Mostly hexadecimal digits, so that the decoder yields real data.
      const unsigned r = rng();
      ch = r % 4 ? "0123456789abcdefABCDEF"[r % 22] : static_cast<char>(r >> 8);
    }
    const TKey& key = keys[static_cast<size_t>(i) % keys.size()];
    const AnsiString bytes = HexDecode(junk);
    EXPECT_LE(bytes.size(), junk.size() / 2);
    EXPECT_NO_THROW(RsaTextDecrypt(bytes, key.d, key.n)) << Hex(junk);
    EXPECT_NO_THROW(RsaTextDecrypt(junk, key.d, key.n)) << Hex(junk);
  }
}

TEST(RsaText, KeyThatIsNotDecimalIsRefusedWithoutShowingIt) {
  const struct {
    const char *e, *n;
  } cases[] = {{"", "3233"},    {"17", ""},     {"17x", "3233"}, {"17", "-3233"},
               {"17", " 3233"}, {"27531", "1"}, {"27532", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.e) + " " + c.n);
    for (auto* routine : {&RsaTextDecrypt, &RsaTextEncrypt}) {
      try {
        routine("A", c.e, c.n);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& ex) {
        EXPECT_EQ(ex.Message().find("2753"), std::string::npos) << ex.Message();
      }
    }
  }
}

class CompanyConnectionStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.SetVariable("KV_SECRETS", file);
    TInstallationSecrets::ClearOverrides();
  }
  void TearDown() override { TInstallationSecrets::ClearOverrides(); }

  // The message of the error DecryptCompanyConnectionString raises.
  std::string ErrorOfDecrypt(const AnsiString& cipher = "\x12\xC1") {
    try {
      DecryptCompanyConnectionString(cipher);
    } catch (const EInstallationSecretsError& e) {
      return e.Message();
    }
    ADD_FAILURE() << "no error";
    return "";
  }

  test::TempDir dir;
  std::string file = dir.Path() + "secrets.ini";
  test::FakeEnv env;
  ScopedEnv scoped{env};
};

TEST_F(CompanyConnectionStringTest, DecryptsWithTheInstallationKey) {
  const TKey key = MakeKey(512, 6);
  test::WriteFile(file, "[Secrets]\nConnectionStringModulus=" + key.n +
                            "\nConnectionStringPrivateExponent=" + key.d + "\n");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const AnsiString plain = "Provider=SQLOLEDB.1;Password=\xF1u\xF1o;Data Source=srv\\nomina";
  const AnsiString hexText = HexEncode(RsaTextEncrypt(plain, key.e, key.n));
  EXPECT_EQ(DecryptCompanyConnectionString(HexDecode(hexText)), plain);
  EXPECT_EQ(DecryptCompanyConnectionString(HexDecode("")), "");
}

TEST_F(CompanyConnectionStringTest, MissingOrBadKeySettingIsNamed) {
  TInstallationSecrets::SetOverride(kConnectionStringModulusSecret, "3233");
  TInstallationSecrets::SetOverride(kConnectionStringPrivateExponentSecret, std::nullopt);
  std::string message = ErrorOfDecrypt();
  EXPECT_NE(message.find(kConnectionStringPrivateExponentSecret), std::string::npos) << message;
  EXPECT_NE(message.find(file), std::string::npos) << message;

  const struct {
    const char *modulus, *exponent, *named;
  } bad[] = {
      {"", "2753", kConnectionStringModulusSecret},
      {"32x33", "2753", kConnectionStringModulusSecret},
      {"1", "2753", kConnectionStringModulusSecret},
      {"3233", "0x2753", kConnectionStringPrivateExponentSecret},
  };
  for (const auto& b : bad) {
    TInstallationSecrets::SetOverride(kConnectionStringModulusSecret, b.modulus);
    TInstallationSecrets::SetOverride(kConnectionStringPrivateExponentSecret, b.exponent);
    message = ErrorOfDecrypt();
    EXPECT_NE(message.find(b.named), std::string::npos) << message;
    EXPECT_EQ(message.find("2753"), std::string::npos) << message;
  }
}

TEST_F(CompanyConnectionStringTest, AKeyPairThatIsNotTheServersIsNamedNotUsed) {
  const TKey server = MakeKey(512, 6), other = MakeKey(512, 7);
  TInstallationSecrets::SetOverride(kConnectionStringModulusSecret, other.n);
  TInstallationSecrets::SetOverride(kConnectionStringPrivateExponentSecret, other.d);
  const AnsiString cipher = RsaTextEncrypt("Provider=KvSQLite.1;Data Source=/srv/empresa.db", server.e, server.n);
  const std::string message = ErrorOfDecrypt(cipher);
  EXPECT_EQ(message.rfind("No se pudo descifrar la cadena de conexión de la empresa con la clave de la instalación", 0),
            0u)
      << message;
  for (const char* named : {kConnectionStringModulusSecret, kConnectionStringPrivateExponentSecret})
    EXPECT_NE(message.find(named), std::string::npos) << message;
  EXPECT_NE(message.find(file), std::string::npos) << message;
  EXPECT_EQ(message.find(other.d), std::string::npos);
  EXPECT_EQ(message.find(other.n), std::string::npos);
  // Bytes that decrypt to nothing under any key are refused the same way.
  TInstallationSecrets::SetOverride(kConnectionStringModulusSecret, "3233");
  TInstallationSecrets::SetOverride(kConnectionStringPrivateExponentSecret, "2753");
  EXPECT_NE(ErrorOfDecrypt("\x12\xC1").find("No se pudo descifrar"), std::string::npos);
}

}  // namespace
}  // namespace kv
