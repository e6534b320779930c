// ageEncrypt / ageDecrypt / readWorkFactor over the age v1 format with the
// scrypt recipient: the file key is wrapped with ChaCha20-Poly1305 under the
// scrypt-derived key (zero nonce), the header is authenticated with an HMAC
// keyed from the file key, and the payload key is HKDF(file key, nonce).
#include "age/Age.h"

#include "age/Armor.h"
#include "age/ChaChaPoly.h"
#include "age/Payload.h"
#include "age/Scrypt.h"
#include "common/Tr.h"
#include "common/UserFacingError.h"

#include <cstring>
#include <thread>

namespace ferro::age {

namespace {

constexpr std::uint8_t kZeroNonce[12] = {};

// Secrets of one file, wiped when they go out of scope.
struct FileSecrets {
    std::array<std::uint8_t, 16> fileKey{};
    std::array<std::uint8_t, 32> payloadKey{};
    ~FileSecrets()
    {
        secureWipe(fileKey);
        secureWipe(payloadKey);
    }
};

// The header and payload nonce of a new file, with its payload key.
struct EncryptedPrefix {
    Bytes bytes;
    FileSecrets secrets;
};

// A wrap key derived ahead of time for the check, with the inputs it was
// derived from; used only when the header read back names the same ones.
struct CheckKey {
    std::array<std::uint8_t, 16> salt{};
    int workFactor = 0;
    std::array<std::uint8_t, 32> key{};
    ~CheckKey() { secureWipe(key); }
};

EncryptedPrefix beginEncrypt(std::string_view password, CheckKey* checkKey = nullptr)
{
    if (password.empty())
        throw UserFacingError(tr("Enter a password."));
    EncryptedPrefix prefix;
    // Drawn in this order: file key, salt, payload nonce.
    prefix.secrets.fileKey = randomBytes16();
    const auto salt = randomBytes16();
    std::thread checkDerivation;
    std::exception_ptr checkFailure;
    if (checkKey) {
        // The check's own derivation runs on another core meanwhile: same
        // cost, half the waiting.
        checkKey->salt = salt;
        checkKey->workFactor = kWorkFactorWritten;
        checkDerivation = std::thread([&] {
            try {
                checkKey->key = deriveWrapKey(password, salt, kWorkFactorWritten);
            } catch (...) {
                checkFailure = std::current_exception();
            }
        });
    }
    std::array<std::uint8_t, 32> wrapKey{};
    try {
        wrapKey = deriveWrapKey(password, salt, kWorkFactorWritten);
    } catch (...) {
        if (checkDerivation.joinable())
            checkDerivation.join();
        throw;
    }
    if (checkDerivation.joinable())
        checkDerivation.join();
    if (checkFailure) {
        secureWipe(wrapKey);
        std::rethrow_exception(checkFailure);
    }
    std::array<std::uint8_t, 32> wrapped{};
    chachaPolySealTo(wrapKey.data(), kZeroNonce, prefix.secrets.fileKey, wrapped.data(), activeSimdLevel());
    secureWipe(wrapKey);
    prefix.bytes = writeAgeHeader(salt, kWorkFactorWritten, wrapped, prefix.secrets.fileKey);
    const auto nonce = randomBytes16();
    prefix.bytes.insert(prefix.bytes.end(), nonce.begin(), nonce.end());
    prefix.secrets.payloadKey = payloadKey(prefix.secrets.fileKey, nonce);
    return prefix;
}

// The locked file: header and payload nonce, then the sealed chunks.
std::size_t lockedBytes(const EncryptedPrefix& prefix, ByteView plaintext)
{
    return prefix.bytes.size() + sealedPayloadBytes(plaintext.size());
}

void assemble(const EncryptedPrefix& prefix, ByteView plaintext, std::uint8_t* out)
{
    std::memcpy(out, prefix.bytes.data(), prefix.bytes.size());
    sealPayload(prefix.secrets.payloadKey, plaintext, out + prefix.bytes.size());
}

// Header half of decryption: work-factor limit, unwrap, header MAC, payload
// nonce. Returns the payload key and where the chunks start.
struct OpenedHeader {
    FileSecrets secrets;
    std::size_t payloadStart = 0;
};

OpenedHeader openHeader(ByteView bytes, std::string_view password, int maxWorkFactor, const CheckKey* derived = nullptr)
{
    const AgeHeader header = parseAgeHeader(bytes);
    if (header.workFactor > maxWorkFactor)
        throw UserFacingError(highWorkFactorMessage(header.workFactor));
    OpenedHeader opened;
    auto wrapKey = derived && derived->salt == header.salt && derived->workFactor == header.workFactor
        ? derived->key
        : deriveWrapKey(password, header.salt, header.workFactor);
    const bool unwrapped = chachaPolyOpenTo(wrapKey.data(), kZeroNonce, header.wrappedFileKey,
                                            opened.secrets.fileKey.data(), activeSimdLevel());
    secureWipe(wrapKey);
    if (!unwrapped)
        throw UserFacingError(tr("Wrong password."));

    const auto mac = headerMac(opened.secrets.fileKey, header.macInput);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < mac.size(); ++i)
        diff |= std::uint8_t(mac[i] ^ header.mac[i]);
    if (diff != 0)
        throw UserFacingError(tr("The file is damaged or was changed after it was locked."));

    if (bytes.size() - header.headerLength < kPayloadNonceBytes)
        throw UserFacingError(tr("The file is cut short."));
    opened.secrets.payloadKey =
        payloadKey(opened.secrets.fileKey, bytes.subspan(header.headerLength, kPayloadNonceBytes));
    opened.payloadStart = header.headerLength + kPayloadNonceBytes;
    return opened;
}

}  // namespace

Bytes ageEncrypt(ByteView plaintext, std::string_view password)
{
    const EncryptedPrefix prefix = beginEncrypt(password);
    Bytes out = makeLargeBytes(lockedBytes(prefix, plaintext));
    assemble(prefix, plaintext, out.data());
    return out;
}

Bytes ageDecrypt(ByteView fileBytes, std::string_view password, int maxWorkFactor)
{
    Bytes out;
    ageDecryptTo(fileBytes, password, maxWorkFactor, intoBytes(out));
    return out;
}

void ageDecryptTo(ByteView fileBytes, std::string_view password, int maxWorkFactor,
                  const OutputDestination& destination)
{
    std::optional<DecodedArmor> decoded;
    ByteView bytes = fileBytes;
    if (isArmored(fileBytes)) {
        decoded = decodeArmor(fileBytes);
        bytes = decoded->bytes();
    }
    const OpenedHeader opened = openHeader(bytes, password, maxWorkFactor);
    openPayloadTo(opened.secrets.payloadKey, bytes.subspan(opened.payloadStart), destination);
}

std::string highWorkFactorMessage(int workFactor)
{
    return "This file was locked with a very high security setting (2^" + std::to_string(workFactor) +
        ") that needs more memory than this device allows. It can be opened with the age tool on a computer.";
}

int readWorkFactor(ByteView fileBytes)
{
    // Of an armored file only the lines that hold the header are decoded.
    if (isArmored(fileBytes))
        return parseAgeHeader(dearmorHeader(fileBytes)).workFactor;
    return parseAgeHeader(fileBytes).workFactor;
}

std::optional<Bytes> ageEncryptChecked(ByteView plaintext, std::string_view password, int checkMaxWorkFactor)
{
    Bytes locked;
    if (!ageEncryptCheckedTo(plaintext, password, checkMaxWorkFactor, intoBytes(locked)))
        return std::nullopt;
    return locked;
}

bool ageEncryptCheckedTo(ByteView plaintext, std::string_view password, int checkMaxWorkFactor,
                         const OutputDestination& destination)
{
    CheckKey checkKey;
    const EncryptedPrefix prefix = beginEncrypt(password, &checkKey);
    // The check's header half reads only the header and payload nonce, so it
    // runs before the locked bytes exist: its scrypt table and the output are
    // never held at the same time.
    const OpenedHeader opened = openHeader(prefix.bytes, password, checkMaxWorkFactor, &checkKey);
    const std::size_t size = lockedBytes(prefix, plaintext);
    std::uint8_t* const out = destination(size);
    assemble(prefix, plaintext, out);
    return openPayloadMatches(opened.secrets.payloadKey, ByteView(out, size).subspan(opened.payloadStart), plaintext);
}

}  // namespace ferro::age
