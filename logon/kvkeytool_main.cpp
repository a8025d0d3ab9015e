// kvkeytool: prepares the keys and the encrypted connection strings of an
// installation, for the RSA text scheme of logon/uKvRsaText.
//
//   kvkeytool keygen --bits N
//       Prints a new key pair as three lines, each a decimal number:
//       "modulus=", "public=" (always 65537) and "private=". N, the modulus's
//       size in bits, is from 64 to 8192.
//   kvkeytool clientkey --bits N [--exponent 3|5|7]
//       Prints a new client key, the key of the lookups' client descriptor,
//       as four lines: "clientkey=" the ClientKey secret of the clients
//       (decimal digits: the first, c, from 1 to 9; the second the public
//       exponent; c - 1 filler digits; then the modulus), "modulus=",
//       "public=" (the exponent, 7 unless given) and "private=", the last two
//       for the application server's [ClientKey]. The primes are chosen so
//       that the one-digit exponent is valid for them. N is from 64 to
//       322 times the exponent (see ClientKey below).
//   kvkeytool encrypt --modulus M --exponent E TEXT
//       Prints the scheme's encryption of TEXT's Windows-1252 bytes as
//       upper-case hexadecimal. TEXT is UTF-8 and must hold only characters
//       that Windows-1252 has. TEXT "-" is read from a line of standard
//       input instead: give a connection string that way, so that it and its
//       password never appear in the process list.
//   kvkeytool decrypt --modulus M --exponent D HEX
//       Prints the text (as UTF-8) that HEX, an even number of hexadecimal
//       digits, decrypts to.
//
// M, E and D are decimal numbers. An exponent given as "-" is read from the
// first line of standard input, so that a private exponent need not appear in
// the process list. When the exponent and TEXT are both "-", the exponent is
// the first line and TEXT the second. TEXT read so loses its line end (LF or
// CR LF) and nothing else. "--" ends the options (for a TEXT that starts with
// "-").
//
// Exits 0 on success, 1 when the work fails, 2 on bad arguments (with the
// usage on standard error).
#include <fcntl.h>
#include <gmpxx.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logon/uKvRsaText.h"
#include "platform/exception.h"
#include "platform/text.h"

namespace {

constexpr unsigned kMinBits = 64;
constexpr unsigned kMaxBits = 8192;
constexpr unsigned long kPublicExponent = 65537;

const char* const kUsage =
    "usage: kvkeytool keygen --bits N\n"
    "       kvkeytool clientkey --bits N [--exponent 3|5|7]\n"
    "       kvkeytool encrypt --modulus M --exponent E TEXT\n"
    "       kvkeytool decrypt --modulus M --exponent D HEX\n"
    "\n"
    "  keygen   prints a new key pair: modulus=, public= and private= lines,\n"
    "           each a decimal number; N is the modulus size, 64 to 8192 bits\n"
    "  clientkey prints a new client key: clientkey= (the clients' ClientKey\n"
    "           secret), modulus=, public= and private= (kvappserver's\n"
    "           [ClientKey]); the public exponent is 7 unless given, and N\n"
    "           is at most 322 times it (2254 bits for 7)\n"
    "  encrypt  prints the encryption of TEXT (as Windows-1252) in upper-case\n"
    "           hexadecimal; TEXT \"-\" reads it from a line of standard input,\n"
    "           which keeps the connection string out of the process list\n"
    "  decrypt  prints the text that HEX decrypts to\n"
    "\n"
    "M, E and D are decimal numbers; an exponent \"-\" is read from the first\n"
    "line of standard input (when TEXT is \"-\" too, TEXT is the second line).\n"
    "\"--\" ends the options.\n";

// Bad command-line arguments; the message says which.
class EUsage : public std::exception {
 public:
  explicit EUsage(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

bool IsDecimal(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

struct TArguments {
  std::string command;
  std::map<std::string, std::string> options;  // "--bits" -> "1024"
  std::vector<std::string> operands;
};

// Splits the command line; options take one value ("--bits 64" or
// "--bits=64") and may come in any order, each at most once.
TArguments ParseArguments(int argc, char** argv, const std::vector<std::string>& known) {
  TArguments a;
  if (argc < 2) throw EUsage("no command given");
  a.command = argv[1];
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      a.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string value;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else {
      if (i + 1 >= argc) throw EUsage(arg + " needs a value");
      value = argv[++i];
    }
    bool isKnown = false;
    for (const auto& k : known) isKnown = isKnown || k == arg;
    if (!isKnown) throw EUsage("unknown option " + arg + " for " + a.command);
    if (!a.options.emplace(arg, value).second) throw EUsage(arg + " given twice");
  }
  return a;
}

std::string RequiredOption(const TArguments& a, const std::string& name) {
  const auto it = a.options.find(name);
  if (it == a.options.end()) throw EUsage(a.command + " needs " + name);
  return it->second;
}

// The next line of standard input without its line end, or nullopt at the
// end of the input.
std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The modulus and the exponent of encrypt and decrypt, checked.
std::pair<std::string, std::string> KeyOptions(const TArguments& a) {
  const std::string modulus = RequiredOption(a, "--modulus");
  std::string exponent = RequiredOption(a, "--exponent");
  if (!IsDecimal(modulus)) throw EUsage("--modulus must be a decimal number");
  if (mpz_class(modulus, 10) < 2) throw EUsage("--modulus must be 2 or more");
  if (exponent == "-") {
    const auto line = ReadLine();
    if (!line) throw EUsage("no exponent on standard input");
    exponent = kv::Trim(*line);
  }
  if (!IsDecimal(exponent)) throw EUsage("--exponent must be a decimal number");
  if (a.operands.size() != 1)
    throw EUsage(a.command + " takes exactly one " + (a.command == "encrypt" ? "TEXT" : "HEX"));
  return {modulus, exponent};
}

// Seeds GMP's generator for key generation with 512 bits from /dev/urandom.
void SeedRandom(gmp_randclass& random) {
  unsigned char seed[64];
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  while (fd >= 0 && got < sizeof seed) {
    const ssize_t n = read(fd, seed + got, sizeof seed - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  if (got < sizeof seed) throw kv::EInOutError("Cannot read /dev/urandom");
  mpz_class s;
  mpz_import(s.get_mpz_t(), sizeof seed, 1, 1, 0, 0, seed);
  random.seed(s);
}

// A random prime of exactly `bits` bits whose two top bits are set, so that
// the product of two such primes has exactly the sum of their sizes.
mpz_class RandomPrime(gmp_randclass& random, unsigned bits) {
  for (;;) {
    mpz_class x = random.get_z_bits(bits);
    mpz_setbit(x.get_mpz_t(), bits - 1);
    mpz_setbit(x.get_mpz_t(), bits - 2);
    mpz_nextprime(x.get_mpz_t(), x.get_mpz_t());
    if (mpz_sizeinbase(x.get_mpz_t(), 2) == bits) return x;
  }
}

// The modulus size of keygen and clientkey, checked.
unsigned BitsOption(const TArguments& a) {
  const std::string text = RequiredOption(a, "--bits");
  if (!a.operands.empty()) throw EUsage(a.command + " takes no operands");
  if (!IsDecimal(text) || text.size() > 5 || std::stoul(text) < kMinBits ||
      std::stoul(text) > kMaxBits)
    throw EUsage("--bits must be a number from 64 to 8192");
  return static_cast<unsigned>(std::stoul(text));
}

struct TKeyPair {
  mpz_class n, e, d;
};

// A new key pair of `bits` bits for the public exponent `e`: primes are
// drawn until e is prime to (p - 1)(q - 1), which a small e needs.
TKeyPair NewKeyPair(unsigned bits, const mpz_class& e, gmp_randclass& random) {
  for (;;) {
    const mpz_class p = RandomPrime(random, bits / 2);
    const mpz_class q = RandomPrime(random, bits - bits / 2);
    if (p == q) continue;
    const mpz_class phi = (p - 1) * (q - 1);
    if (gcd(e, phi) != 1) continue;
    TKeyPair k{p * q, e, 0};
    mpz_invert(k.d.get_mpz_t(), e.get_mpz_t(), phi.get_mpz_t());
    return k;
  }
}

int Keygen(const TArguments& a) {
  const unsigned bits = BitsOption(a);
  gmp_randclass random(gmp_randinit_default);
  SeedRandom(random);
  const TKeyPair k = NewKeyPair(bits, kPublicExponent, random);
  std::cout << "modulus=" << k.n.get_str(10) << "\n"
            << "public=" << k.e.get_str(10) << "\n"
            << "private=" << k.d.get_str(10) << "\n";
  return 0;
}

// The client key: its text holds the exponent in one digit, one of the odd
// primes 3, 5 and 7. The scheme has no padding: the descriptor's 40
// encrypted characters with the marker "111" before them are one number m
// of 323 bits (m >= 2^322), and unless m^e exceeds the modulus it is never
// reduced and its plain e-th root gives the characters back to anyone who
// sees the descriptor. A modulus of at most 322 * e bits rules that out.
constexpr unsigned kDescriptorTailTopBit = 40 * 8 + 2;

int ClientKey(const TArguments& a) {
  const unsigned bits = BitsOption(a);
  const auto option = a.options.find("--exponent");
  const std::string exponent = option == a.options.end() ? "7" : option->second;
  if (exponent != "3" && exponent != "5" && exponent != "7")
    throw EUsage("--exponent must be 3, 5 or 7");
  const unsigned most = kDescriptorTailTopBit * static_cast<unsigned>(exponent[0] - '0');
  if (bits > most)
    throw EUsage("--bits must be at most " + std::to_string(most) + " for exponent " + exponent);
  gmp_randclass random(gmp_randinit_default);
  SeedRandom(random);
  const TKeyPair k = NewKeyPair(bits, mpz_class(exponent, 10), random);
  // The first digit c says where the modulus begins (at digit c + 2); the
  // c - 1 digits between the exponent and the modulus are filler.
  const unsigned long c = 1 + mpz_class(random.get_z_range(9)).get_ui();
  std::string text = std::to_string(c) + exponent;
  for (unsigned long i = 1; i < c; ++i)
    text += static_cast<char>('0' + mpz_class(random.get_z_range(10)).get_ui());
  text += k.n.get_str(10);
  std::cout << "clientkey=" << text << "\n"
            << "modulus=" << k.n.get_str(10) << "\n"
            << "public=" << exponent << "\n"
            << "private=" << k.d.get_str(10) << "\n";
  return 0;
}

int Encrypt(const TArguments& a) {
  const auto [modulus, exponent] = KeyOptions(a);
  std::string text = a.operands[0];
  if (text == "-") {
    const auto line = ReadLine();
    if (!line) throw EUsage("no TEXT on standard input");
    text = *line;
  }
  const kv::AnsiString plain = kv::Utf8ToAnsi(text);
  // Utf8ToAnsi writes "?" for what the code page lacks: refuse rather than
  // encrypt a different text.
  if (kv::AnsiToUtf8(plain) != text)
    throw EUsage("TEXT has characters that Windows-1252 cannot hold (or is not UTF-8)");
  std::cout << kv::HexEncode(kv::RsaTextEncrypt(plain, exponent, modulus)) << "\n";
  return 0;
}

int Decrypt(const TArguments& a) {
  const auto [modulus, exponent] = KeyOptions(a);
  const std::string& hex = a.operands[0];
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
    throw EUsage("HEX must be an even number of hexadecimal digits");
  const std::string text =
      kv::AnsiToUtf8(kv::RsaTextDecrypt(kv::HexDecode(hex), exponent, modulus));
  std::cout << text << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    int rc;
    if (command == "keygen")
      rc = Keygen(ParseArguments(argc, argv, {"--bits"}));
    else if (command == "clientkey")
      rc = ClientKey(ParseArguments(argc, argv, {"--bits", "--exponent"}));
    else if (command == "encrypt")
      rc = Encrypt(ParseArguments(argc, argv, {"--modulus", "--exponent"}));
    else if (command == "decrypt")
      rc = Decrypt(ParseArguments(argc, argv, {"--modulus", "--exponent"}));
    else
      throw EUsage(command.empty() ? "no command given" : "unknown command " + command);
    if (!std::cout.flush()) {
      std::cerr << "kvkeytool: cannot write the result\n";
      return 1;
    }
    return rc;
  } catch (const EUsage& e) {
    std::cerr << "kvkeytool: " << e.what() << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvkeytool: " << e.what() << "\n";
    return 1;
  }
}
