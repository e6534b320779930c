// The decode guard's classification, the output cap, the encoder error mapping
// and the sticky failure of streaming encoders.
#include "codecs/ByteSource.h"
#include "codecs/CodecErrors.h"
#include "codecs/Deflate.h"
#include "codecs/Guards.h"
#include "codecs/StreamEncoder.h"
#include "codecs/Bzip2.h"
#include "codecs/Deflate.h"
#include "codecs/Xz.h"
#include "codecs/Zstd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <system_error>
#include <typeindex>

using namespace ferro::codecs;

namespace {

// What guardDecode should do with a body. The last three all mean an ArchiveFormatException and
// differ in its text: "Invalid zlib data" alone, that text followed by the body's own, or the
// body's own text unchanged.
enum class Outcome { returnsTrue, returnsFalse, passesUnchanged, invalid, invalidWithText, plainWithSameText };

struct GuardCase {
    const char* name;
    // Runs twice in each case, once directly and once under the guard, so it must behave the same
    // both times.
    std::function<bool()> body;
    // Matters for an IntegrityException while throwOnInvalid is set: true lets it through as it
    // is, false turns it into an ArchiveFormatException with the same text.
    bool keepIntegrity;
    // False is the quiet mode: failures that blame the data become a plain false result instead of
    // an exception.
    bool throwOnInvalid;
    Outcome outcome;
};

// Makes a body that throws a new E on each call. The arguments are taken by value and copied into
// the lambda; string literals arrive as pointers, which stay valid for the whole run.
template <class E, class... A>
std::function<bool()> raises(A... args)
{
    // The return type has to be written out: with no return statement it would be void, which
    // doesn't convert to std::function<bool()>.
    return [=]() -> bool { throw E(args...); };
}

// What a body raised, captured as type + text.
struct Caught {
    // std::type_index has no default constructor, so void stands in until a real type is set.
    std::type_index type = typeid(void);
    std::string what;
};

// Returns nothing when f ends normally. An exception not derived from std::exception is not caught
// and leaves the helper.
std::optional<Caught> run(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        // typeid on a reference gives the class of the actual object, so the tests compare exact
        // types and a base class would not pass for a derived one.
        return Caught{typeid(e), e.what()};
    }
    return std::nullopt;
}

}  // namespace

TEST(GuardDecode, ClassifiesEveryKindOfFailure)
{
    // Failures that say nothing about the data, such as out of memory, StateError or a system
    // error, pass even in quiet mode, and so do the output limit and a password failure. Errors
    // that damaged input can provoke in a decoder, such as a bad index or cast, count as invalid
    // data. Note the pair ArgumentError, which passes, and RangeError, which is converted.
    const GuardCase cases[] = {
        {"valid", [] { return true; }, false, true, Outcome::returnsTrue},
        {"invalid, throwing", [] { return false; }, false, true, Outcome::invalid},
        {"invalid, quiet", [] { return false; }, false, false, Outcome::returnsFalse},
        {"out of memory", raises<std::bad_alloc>(), false, false, Outcome::passesUnchanged},
        {"state error", raises<StateError>("closed"), false, false, Outcome::passesUnchanged},
        {"argument error", raises<ArgumentError>("n", "bad"), false, true, Outcome::passesUnchanged},
        {"platform error", []() -> bool { throw std::system_error(EIO, std::generic_category()); }, false, false,
         Outcome::passesUnchanged},
        {"output limit, quiet", raises<OutputLimitException>("too big"), false, false, Outcome::passesUnchanged},
        {"password, quiet", raises<ArchivePasswordException>("pw"), false, false, Outcome::passesUnchanged},
        {"format, throwing", raises<ArchiveFormatException>("bad header"), false, true, Outcome::passesUnchanged},
        {"format, quiet", raises<ArchiveFormatException>("bad header"), false, false, Outcome::returnsFalse},
        {"zstd, throwing", raises<ZstdFrameException>("Not a zstd frame"), false, true, Outcome::passesUnchanged},
        {"zstd, quiet", raises<ZstdHuffmanException>("x"), false, false, Outcome::returnsFalse},
        {"integrity, kept", raises<IntegrityException>("crc"), true, true, Outcome::passesUnchanged},
        {"integrity, not kept", raises<IntegrityException>("crc"), false, true, Outcome::plainWithSameText},
        {"integrity, quiet", raises<IntegrityException>("crc"), true, false, Outcome::returnsFalse},
        {"foreign format", raises<FormatError>("invalid block type"), false, true, Outcome::invalidWithText},
        {"foreign format, quiet", raises<FormatError>("x"), false, false, Outcome::returnsFalse},
        {"index error", raises<std::out_of_range>("index 9"), false, true, Outcome::invalidWithText},
        {"range error", raises<RangeError>("offset", "too far"), false, true, Outcome::invalidWithText},
        {"type error", raises<std::bad_cast>(), false, true, Outcome::invalidWithText},
        {"type error, quiet", raises<std::bad_variant_access>(), false, false, Outcome::returnsFalse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unguarded run supplies the expected type and text, so library texts such as that of
        // std::bad_alloc, which vary by platform, need not be spelled out.
        const auto direct = run([&] { c.body(); });
        // Stays empty if the guard throws, so it may be read only after the check that nothing was
        // raised.
        std::optional<bool> result;
        const auto guarded = run([&] { result = guardDecode("zlib", c.keepIntegrity, c.throwOnInvalid, c.body); });
        switch (c.outcome) {
        case Outcome::returnsTrue:
        case Outcome::returnsFalse:
            // A failed ASSERT leaves the whole test, not just this case, so the rest of the table
            // is not run.
            ASSERT_FALSE(guarded) << guarded->what;
            EXPECT_EQ(*result, c.outcome == Outcome::returnsTrue);
            break;
        case Outcome::passesUnchanged:
            ASSERT_TRUE(guarded && direct);
            EXPECT_EQ(guarded->type, direct->type);
            EXPECT_EQ(guarded->what, direct->what);
            break;
        case Outcome::invalid:
            ASSERT_TRUE(guarded);
            EXPECT_EQ(guarded->type, std::type_index(typeid(ArchiveFormatException)));
            // The body returned false without giving a reason, so the text has no colon and
            // nothing after it.
            EXPECT_EQ(guarded->what, "Invalid zlib data");
            break;
        case Outcome::invalidWithText:
            ASSERT_TRUE(guarded && direct);
            EXPECT_EQ(guarded->type, std::type_index(typeid(ArchiveFormatException)));
            EXPECT_EQ(guarded->what, "Invalid zlib data: " + direct->what);
            break;
        case Outcome::plainWithSameText:
            // Both results are dereferenced below, so both must hold an exception.
            ASSERT_TRUE(guarded && direct);
            EXPECT_EQ(guarded->type, std::type_index(typeid(ArchiveFormatException)));
            EXPECT_EQ(guarded->what, direct->what);
            break;
        }
    }
}

TEST(CodecErrors, ZstdClassesPrintTheirNameAndAllAreFormatErrors)
{
    // The Zstd classes put their class name in front in what(), while message() gives the bare
    // text. OutputLimitException has no such prefix.
    const ZstdSequencesEncoderException e("too many sequences");
    EXPECT_STREQ(e.what(), "ZstdSequencesEncoderException: too many sequences");
    EXPECT_EQ(e.message(), "too many sequences");
    EXPECT_STREQ(OutputLimitException("plain").what(), "plain");
    // Callers that catch the standard format error catch the whole family.
    EXPECT_THROW(throw ArchivePasswordException("pw"), FormatError);
    // EXPECT_THROW catches by the named type, so it also accepts classes derived from FormatError;
    // that relation is what is tested here.
    EXPECT_THROW(throw ZstdFrameException("x"), FormatError);
}

// What a tool shows for a failure: the format's terms, never a class name
// or the library behind a codec; the exceptions keep their own texts.
TEST(CodecErrors, FailureTextsSpeakOfTheFormat)
{
    // An exception_ptr keeps the object with its real class, so one table can mix unrelated types.
    const struct {
        std::exception_ptr failure;
        std::string shown;
    } cases[] = {
        {std::make_exception_ptr(ZstdFrameException("Not a zstd frame")), "Not a zstd frame"},
        {std::make_exception_ptr(ZstdHuffmanException("Huffman weights are invalid")), "Huffman weights are invalid"},
        {std::make_exception_ptr(ArchiveFormatException("Invalid zlib data: invalid block type")),
         "Invalid DEFLATE data: invalid block type"},
        {std::make_exception_ptr(ArchiveFormatException("Invalid zlib data")), "Invalid DEFLATE data"},
        {std::make_exception_ptr(OutputLimitException("Output exceeds maxOutputSize 5")),
         "Output exceeds maxOutputSize 5"},
        {std::make_exception_ptr(ArchiveFormatException("Invalid XZ data: x")), "Invalid XZ data: x"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
    };
    for (const auto& c : cases) {
        try {
            // Rethrowing is the only way to get from an exception_ptr to the object. The handler
            // takes it by reference, so its real class is kept for failureText.
            std::rethrow_exception(c.failure);
        } catch (const std::exception& e) {
            EXPECT_EQ(failureText(e), c.shown);
        }
    }
    // Through the real decoder: a reserved block type.
    const Bytes reserved{0xFF, 0x00};
    MemorySource source{ByteView(reserved)};
    MemorySink sink;
    try {
        inflateRaw(source, sink);
        ADD_FAILURE() << "a reserved block type decoded";
    } catch (const ArchiveFormatException& e) {
        // The exception keeps the library's name in its own text; only the shown text replaces
        // "zlib" by "DEFLATE".
        EXPECT_EQ(std::string(e.what()), "Invalid zlib data: invalid block type");
        EXPECT_EQ(failureText(e), "Invalid DEFLATE data: invalid block type");
    }
}

TEST(WithOutputLimit, AbsentCapRunsOnTheCallersSink)
{
    MemorySink sink;
    ByteSink* seen = nullptr;
    // Also checks that the body's return value, 7, comes back to the caller.
    EXPECT_EQ(withOutputLimit(sink, std::nullopt,
                              [&](ByteSink& s) {
                                  seen = &s;
                                  return 7;
                              }),
              7);
    // Compares addresses: without a cap the body must get the caller's sink itself, not a wrapper
    // around it.
    EXPECT_EQ(seen, &sink);
}

TEST(WithOutputLimit, NegativeCapIsAnArgumentError)
{
    MemorySink sink;
    try {
        // The body writes nothing, so the failure can only come from the cap. Its void result
        // shows that withOutputLimit accepts bodies that return nothing.
        withOutputLimit(sink, -1, [](ByteSink&) {});
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "maxOutputSize");
        EXPECT_EQ(e.message(), "is negative");
    }
}

TEST(WithOutputLimit, TheLimitFailureWinsEvenWhenSwallowedOrFollowedByAnother)
{
    const std::string message = "The decoded data is larger than the 4 bytes allowed";
    const Bytes five = {1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        std::function<void(ByteSink&)> body;
    };
    // In the second case the body swallows the failure and returns normally, and in the third it
    // raises something else. The limit therefore has to be remembered outside the exception and
    // checked again once the body has ended.
    const Case cases[] = {
        {"raised through", [&](ByteSink& s) { s.writeBytes(five); }},
        {"swallowed",
         [&](ByteSink& s) {
             try {
                 s.writeBytes(five);
             } catch (const OutputLimitException&) {
             }
         }},
        {"followed by another failure",
         [&](ByteSink& s) {
             try {
                 s.writeBytes(five);
             } catch (...) {
             }
             throw std::out_of_range("codec tripped afterwards");
         }},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        const auto caught = run([&] { withOutputLimit(sink, 4, c.body); });
        ASSERT_TRUE(caught) << c.name;
        EXPECT_EQ(caught->type, std::type_index(typeid(OutputLimitException))) << c.name;
        EXPECT_EQ(caught->what, message) << c.name;
        // The write that would pass the cap is refused as a whole: of its five bytes not even the
        // four that would fit reach the sink.
        EXPECT_EQ(sink.length(), 0u) << c.name;
    }
    // Without passing the cap, the body's own failure passes unchanged.
    MemorySink sink;
    // One byte stays below the cap of 4, so no limit failure is on record and the StateError must
    // come out as it is.
    const auto other = run([&] {
        withOutputLimit(sink, 4, [](ByteSink& s) {
            s.writeByte(1);
            throw StateError("x");
        });
    });
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, std::type_index(typeid(StateError)));
}

TEST(PrefixCodecError, MapsForeignDataErrorsAndKeepsTheRest)
{
    // Rethrows what prefixCodecError returned, so that run() can report its type and text.
    const auto map = [](std::exception_ptr p) {
        return run([&] { std::rethrow_exception(prefixCodecError(p, "zstd: ")); });
    };
    const auto own = std::make_exception_ptr(ZstdHuffmanEncoderException("table"));
    // Equal exception_ptrs refer to the same exception object, so this proves that the codec's own
    // error is handed back and not wrapped or copied.
    EXPECT_EQ(prefixCodecError(own, "zstd: "), own);
    // An index error from inside a codec is taken as a sign of bad data: it becomes an
    // ArchiveFormatException with the prefix in front of the original text.
    const auto foreign = map(std::make_exception_ptr(std::out_of_range("vector index")));
    EXPECT_EQ(foreign->type, std::type_index(typeid(ArchiveFormatException)));
    EXPECT_EQ(foreign->what, "zstd: vector index");
    const auto oom = std::make_exception_ptr(std::bad_alloc());
    EXPECT_EQ(prefixCodecError(oom, "zstd: "), oom);
    const auto arg = std::make_exception_ptr(ArgumentError("level", "bad"));
    // Out of memory and a wrong argument don't speak about the data, so they come back as the same
    // object and without the prefix.
    EXPECT_EQ(prefixCodecError(arg, ""), arg);
}

namespace {

// Consumes whole 4-byte units; a unit starting with 0xFF makes it fail.
class UnitEncoder final : public StreamEncoder {
public:
    using StreamEncoder::StreamEncoder;
    // The start address of each view passed to consume(), including the call made from finish().
    // Comparing it with the caller's buffer shows whether the bytes were copied.
    std::vector<const std::uint8_t*> seenData;
    // Counts calls of finish(), to show that it runs once however often close() is called, and not
    // at all after a failure.
    int finishes = 0;

protected:
    // Returns how many bytes were used. The base class keeps the rest and puts it in front of the
    // bytes of the next add().
    std::size_t consume(ByteView pending) override
    {
        seenData.push_back(pending.data());
        // Rounds down to whole units: of 6 pending bytes 4 are used and 2 are left.
        const std::size_t whole = pending.size() / 4 * 4;
        for (std::size_t i = 0; i < whole; i += 4) {
            // Only the first byte of a unit is tested, and before the unit's output is written, so
            // a failing unit leaves nothing in the sink.
            if (pending[i] == 0xFF)
                throw std::out_of_range("unit out of range");
            sink().writeByte(static_cast<std::uint8_t>(pending[i] + pending[i + 1] + pending[i + 2] + pending[i + 3]));
        }
        return whole;
    }
    // Gets what is still pending at close(). It encodes any whole units and then writes the number
    // of bytes left over, which is 0 to 3.
    void finish(ByteView pending) override
    {
        ++finishes;
        consume(pending);
        sink().writeByte(static_cast<std::uint8_t>(pending.size() % 4));
    }
};

}  // namespace

TEST(StreamEncoder, KeepsPendingBytesAcrossAddsAndReadsCallerBytesInPlace)
{
    MemorySink sink;
    UnitEncoder encoder(sink);
    const Bytes first = {1, 1, 1, 1, 2, 2};
    // The first four bytes give 4, and the two 2s stay pending.
    encoder.add(first);
    EXPECT_EQ(encoder.seenData.back(), first.data());  // nothing pending: no copy
    // The temporary is gone after this statement, so the encoder must have copied what it keeps.
    // The pending 2, 2 and the new 2, 2 give 8, and the 3 is left.
    encoder.add(Bytes{2, 2, 3});
    // The kept 3 and three more give 12. The 9 stays pending, so finish() finds one byte left over
    // and writes 1.
    encoder.add(Bytes{3, 3, 3, 9});
    encoder.close();
    // A second close() is allowed and does nothing: finish() has run once and no byte is added.
    encoder.close();
    EXPECT_EQ(encoder.finishes, 1);
    EXPECT_EQ(Bytes(sink.bytes().begin(), sink.bytes().end()), (Bytes{4, 8, 12, 1}));
    EXPECT_THAT([&] { encoder.add(Bytes{1}); },
                testing::ThrowsMessage<StateError>(testing::StrEq("Cannot add to a closed sink")));
}

TEST(StreamEncoder, TheFirstFailureIsMappedKeptAndRaisedAgain)
{
    MemorySink sink;
    UnitEncoder encoder(sink);
    encoder.add(Bytes{1, 1});
    // The first two bytes complete the pending unit, which is valid; the unit after it starts with
    // 0xFF and fails.
    const auto first = run([&] { encoder.add(Bytes{1, 1, 0xFF, 0, 0, 0}); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, std::type_index(typeid(ArchiveFormatException)));
    // The std::out_of_range has become an ArchiveFormatException, and since this encoder sets no
    // prefix its text is unchanged.
    EXPECT_EQ(first->what, "unit out of range");
    for (int i = 0; i < 2; ++i) {
        // These four bytes would be a valid unit, so the exception can only be the one kept from
        // before.
        const auto again = run([&] { encoder.add(Bytes{1, 2, 3, 4}); });
        ASSERT_TRUE(again);
        EXPECT_EQ(again->type, first->type);
        EXPECT_EQ(again->what, first->what);
    }
    // close() raises the kept failure too instead of finishing a broken stream, so finish() is
    // never called.
    EXPECT_THROW(encoder.close(), ArchiveFormatException);
    EXPECT_EQ(encoder.finishes, 0);
}

TEST(ZstdStreamEncoder, RefusesNegativeContentSizeAndClampsTheLevel)
{
    MemorySink sink;
    try {
        // A content size of 0 is valid, as the encoders below show; only a negative one is
        // refused.
        ZstdStreamEncoder(sink, -1, 1);
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "contentSize");
        EXPECT_EQ(e.message(), "Must not be negative");
    }
    // Level 0 stands for zstd's default, 3, and 99 is lowered to 22, the highest level.
    // DeflateStreamEncoder, in contrast, refuses a level outside its range.
    EXPECT_EQ(ZstdStreamEncoder(sink, 0, 0).level(), 3);
    EXPECT_EQ(ZstdStreamEncoder(sink, 0, 99).level(), 22);
}

// Each streaming encoder flushes its sink on close, so output that a chunked
// sink holds back reaches its consumer without the caller flushing it; the
// stream is the one-shot encoder's.
TEST(StreamEncoders, EveryOneFlushesItsSinkOnClose)
{
    const std::string text = "a short input that every encoder keeps in its last piece";
    const ByteView input(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    using Make = std::function<std::unique_ptr<StreamEncoder>(ByteSink&)>;
    using OneShot = std::function<void(ByteSource&, ByteSink&)>;
    // Pairs each streaming encoder with its one-shot function. The zstd encoder is told the
    // content size in advance and has no one-shot partner here, so its nullptr skips the
    // comparison at the end.
    const std::tuple<const char*, Make, OneShot> encoders[] = {
        {"deflate", [](ByteSink& s) { return std::make_unique<DeflateStreamEncoder>(s, 6); },
         [](ByteSource& in, ByteSink& out) { deflateRaw(in, out, 6); }},
        {"bzip2", [](ByteSink& s) { return std::make_unique<Bzip2StreamEncoder>(s); },
         [](ByteSource& in, ByteSink& out) { encodeBzip2(in, out); }},
        {"xz", [](ByteSink& s) { return std::make_unique<XzStreamEncoder>(s); },
         [](ByteSource& in, ByteSink& out) { encodeXz(in, out); }},
        {"zstd",
         [&](ByteSink& s) { return std::make_unique<ZstdStreamEncoder>(s, static_cast<std::int64_t>(text.size())); },
         nullptr},
    };
    for (const auto& [name, make, oneShot] : encoders) {
        SCOPED_TRACE(name);
        Bytes received;
        // received grows only when the sink hands a piece on, so bytes that are still held back
        // are missing from it.
        ChunkSink chunks([&](ByteView piece) { received.insert(received.end(), piece.begin(), piece.end()); });
        const auto encoder = make(chunks);
        encoder->add(input);
        encoder->close();
        // Nothing flushes the sink after close(), so the two sizes agree only if close() did it.
        // The next check rules out that they agree because both are 0.
        EXPECT_EQ(received.size(), chunks.length());
        EXPECT_FALSE(received.empty());
        // A std::function made from nullptr is empty and tests as false.
        if (oneShot) {
            MemorySource source(input);
            MemorySink whole;
            oneShot(source, whole);
            EXPECT_EQ(received, Bytes(whole.bytes().begin(), whole.bytes().end()));
        }
    }
}
