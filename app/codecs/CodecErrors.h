// The exception family of the codec library and the few generic error kinds
// its guards tell apart.
//
// How the error categories the codec guards distinguish map to C++:
//   - format error          -> FormatError (std::runtime_error). The library's
//                              own family derives from it through
//                              ArchiveFormatException; a FormatError that is not
//                              an ArchiveFormatException is a "foreign" format
//                              error (the zlib glue raises one with zlib's text).
//   - range or index error  -> std::out_of_range (RangeError here),
//                              std::range_error
//   - type error            -> std::bad_cast (and std::bad_any_cast),
//                              std::bad_variant_access, std::bad_optional_access
//   - argument error        -> std::invalid_argument (ArgumentError here)
//   - state error           -> StateError (std::logic_error)
//   - unsupported operation -> UnsupportedError (std::logic_error)
// Everything else (std::bad_alloc, std::system_error, ...) is neither a format,
// range nor type error and passes every guard unchanged.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro::codecs {

// The standard format error: base of every "this data is malformed" failure.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

// Any malformed archive or compressed data. message() is the bare text; what()
// is what the exception prints (the zstd classes prefix their class name).
class ArchiveFormatException : public FormatError {
public:
    explicit ArchiveFormatException(const std::string& message) : FormatError(message), m_message(message) {}

    const std::string& message() const { return m_message; }

protected:
    ArchiveFormatException(std::string_view className, const std::string& message)
        : FormatError(std::string(className) + ": " + message), m_message(message)
    {
    }

private:
    std::string m_message;
};

// A wrong or missing ZIP password.
class ArchivePasswordException : public ArchiveFormatException {
public:
    using ArchiveFormatException::ArchiveFormatException;
};

// Decoded output beyond maxOutputSize; a zstd window or LZMA2 dictionary above
// its limit.
class OutputLimitException : public ArchiveFormatException {
public:
    using ArchiveFormatException::ArchiveFormatException;
};

// A stored CRC that does not match the data.
class IntegrityException : public ArchiveFormatException {
public:
    using ArchiveFormatException::ArchiveFormatException;
};

// The zstd classes print as "<ClassName>: <message>".
#define FERRO_ZSTD_EXCEPTION(Name)                                                                                     \
    class Name : public ArchiveFormatException {                                                                       \
    public:                                                                                                            \
        explicit Name(const std::string& message) : ArchiveFormatException(#Name, message) {}                          \
    };

FERRO_ZSTD_EXCEPTION(ZstdFrameException)
FERRO_ZSTD_EXCEPTION(ZstdBlockException)
FERRO_ZSTD_EXCEPTION(ZstdLiteralsException)
FERRO_ZSTD_EXCEPTION(ZstdSequencesException)
FERRO_ZSTD_EXCEPTION(ZstdFseException)
FERRO_ZSTD_EXCEPTION(ZstdHuffmanException)
FERRO_ZSTD_EXCEPTION(ZstdFseEncoderException)
FERRO_ZSTD_EXCEPTION(ZstdHuffmanEncoderException)
FERRO_ZSTD_EXCEPTION(ZstdSequencesEncoderException)

#undef FERRO_ZSTD_EXCEPTION

// A bad argument, with the argument's name: prints "name: message".
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(std::string name, const std::string& message)
        : std::invalid_argument(name + ": " + message), m_name(std::move(name)), m_message(message)
    {
    }

    const std::string& name() const { return m_name; }
    const std::string& message() const { return m_message; }

private:
    std::string m_name;
    std::string m_message;
};

// An index or range outside what an object holds, with the value's name.
class RangeError : public std::out_of_range {
public:
    RangeError(std::string name, const std::string& message)
        : std::out_of_range(name + ": " + message), m_name(std::move(name))
    {
    }

    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

// An operation called in a state that does not allow it.
class StateError : public std::logic_error {
public:
    explicit StateError(const std::string& message) : std::logic_error(message) {}
};

// An operation the object does not offer (read-back of streamed output).
class UnsupportedError : public std::logic_error {
public:
    explicit UnsupportedError(const std::string& message) : std::logic_error(message) {}
};

}  // namespace ferro::codecs
