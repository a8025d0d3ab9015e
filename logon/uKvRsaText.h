// The product's RSA text scheme, which the application server uses to hand
// out the company's database connection string, and the client uses in the
// encrypting direction for its client descriptor.
//
// The scheme works on bit texts ("0"/"1", most significant bit first, 8 per
// byte). With k the number of binary digits of the modulus n:
//
// Encrypting P with (e, n):
//   1. bits of P with the marker "111" in front;
//   2. "0"s in front up to a multiple of k - 1;
//   3. each block of k - 1 bits, read as m, becomes m^e mod n written in
//      binary with "0"s in front up to a multiple of k (zero is written "0");
//   4. leading "0"s of the whole removed;
//   5. stuffing: a "1" is put at output positions 7, 14, 21 ... (counted from
//      1), each time before the next character is copied, so there is never
//      a stuffed "1" after the last character (1011001110 -> 10110011110);
//   6. "0"s in front up to a multiple of 8, read as bytes.
//
// Decrypting C with (e, n) undoes it: leading "0"s removed, characters 7, 14,
// 21 ... removed, leading "0"s removed and "0"s put in front up to a multiple
// of k, each block of k bits read as c becomes c^e mod n in binary padded to a
// multiple of k - 1, everything before the first "111" dropped (while the
// text is longer than 3), the marker dropped, and the rest read as bytes
// after "0"s in front up to a multiple of 8.
//
// The server encrypts with this scheme: the marker, the stuffing and the
// block boundaries must never change.
//
// Keys are decimal digit texts. A key that is not (e or n empty or with any
// other character, or n below 2) raises EConvertError; the message never
// shows the key. Bad data never raises: it decrypts to an empty or
// meaningless byte string.
//
// Thread-safe: the routines keep no state.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace kv {

// Names of the installation secrets (platform/win/secrets.h) that hold the
// key the company connection string is decrypted with, as decimal numbers.
constexpr const char* kConnectionStringModulusSecret = "ConnectionStringModulus";
constexpr const char* kConnectionStringPrivateExponentSecret = "ConnectionStringPrivateExponent";

// The server's answer is hexadecimal text: HexDecode (platform/text.h) turns
// it into the bytes that DecryptCompanyConnectionString takes.

// The scheme's decryption of C with exponent `e` and modulus `n`.
AnsiString RsaTextDecrypt(const AnsiString& C, std::string_view e, std::string_view n);
// The scheme's encryption of P with exponent `e` and modulus `n`.
AnsiString RsaTextEncrypt(const AnsiString& P, std::string_view e, std::string_view n);

// Decrypts the company connection string (the bytes of the application
// server's hexadecimal answer) with the installation's connection-string key:
// the secrets kConnectionStringModulusSecret and
// kConnectionStringPrivateExponentSecret. Raises EInstallationSecretsError
// naming the setting when either is missing, empty or not a valid decimal
// key, when the secrets file is unsafe (see secrets.h), and when the bytes do
// not decrypt to connection-string text (a key pair that is not the one the
// server encrypts for). Never shows a key in a message.
AnsiString DecryptCompanyConnectionString(const AnsiString& C);

// The stuffing of step 5 of the encryption, and its removal (step 3 of the
// decryption), on bit texts.
std::string StuffBits(std::string_view bits);
std::string UnstuffBits(std::string_view bits);

}  // namespace kv
