// The age operations the application and the command line call: lock bytes
// with a password (age v1, one scrypt recipient, binary output) and unlock
// binary or armored age files. Plain synchronous functions over bytes that
// may run on any thread; errors for the user are UserFacingError.
#pragma once

#include "age/AgeHeader.h"
#include "age/Crypto.h"

#include <optional>
#include <string>
#include <string_view>

namespace ferro::age {

// Work factor (log2 of scrypt's N) of every lock.
inline constexpr int kWorkFactorWritten = 18;

// The complete locked file: 150-byte header, payload nonce, sealed chunks.
// UserFacingError("Enter a password.") for an empty password.
Bytes ageEncrypt(ByteView plaintext, std::string_view password);

// The plaintext of a binary or armored age file, every part checked; a work
// factor above maxWorkFactor is refused before any key is derived.
Bytes ageDecrypt(ByteView fileBytes, std::string_view password, int maxWorkFactor);

// ageDecrypt with the plaintext written where destination says (see
// OutputDestination); it is asked only after the password and the header
// proved right. Same checks, messages and order; after a failure whatever
// was written there is wiped.
void ageDecryptTo(ByteView fileBytes, std::string_view password, int maxWorkFactor,
                  const OutputDestination& destination);

// The refusal of a file whose work factor is above what this device allows.
// Composed in English on purpose: it names a number the user may look up,
// so it is shown as it stands in every language.
std::string highWorkFactorMessage(int workFactor);

// The scrypt work factor written in the file's header. Of an armored file
// only the lines that hold the header are decoded, so damage further on in
// the armor is reported by ageDecrypt.
int readWorkFactor(ByteView fileBytes);

// ageEncrypt followed by ageDecrypt(result, password, checkMaxWorkFactor) and
// a comparison with the plaintext, with the same results and messages, but
// the check's key derivation runs beside the encryption's on another core,
// the check verifies the header before the payload is allocated and then
// opens and compares chunk by chunk instead of building a second plaintext,
// so the peak memory is the plaintext plus the locked bytes. nullopt when
// the check's plaintext differs from the input.
std::optional<Bytes> ageEncryptChecked(ByteView plaintext, std::string_view password, int checkMaxWorkFactor);

// ageEncryptChecked with the locked bytes written where destination says
// (called once, with their size, after both keys are derived); false when
// the check's plaintext differs from the input.
bool ageEncryptCheckedTo(ByteView plaintext, std::string_view password, int checkMaxWorkFactor,
                         const OutputDestination& destination);

}  // namespace ferro::age
