/*
 * Binary Thrift decoding that checks every type byte, message kind and container count before the
 * base TBinaryProtocol would use them, and throws TProtocolException otherwise. The read entry
 * points for messages, fields, lists, sets and maps are overridden, and skip is routed back
 * through them, so unknown fields that get skipped pass the same checks. Writing is left to the
 * base class unchanged.
 */
#pragma once

// Thrift's binary protocol, reading type and message kind bytes only when
// they are ones the protocol has: the library casts any byte it reads into
// its enumerations, which a hostile peer turns into undefined behaviour.
// Lists, sets and maps are bounded too.

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>

namespace evernote::wire {

class CheckedBinaryProtocol : public apache::thrift::protocol::TBinaryProtocol {
public:
    using TType = apache::thrift::protocol::TType;
    using TMessageType = apache::thrift::protocol::TMessageType;
    using TProtocolException = apache::thrift::protocol::TProtocolException;

    // Both limits are also handed to the base constructor. Strings longer than 200 MB or
    // containers with more than a million elements are refused there as well as in readSize.
    static constexpr std::int32_t kMaxString = 200 * 1024 * 1024;
    static constexpr std::int32_t kMaxContainer = 1000 * 1000;

    // Strict read and strict write are on, so each message carries the versioned header that
    // readMessageBegin_virt requires.
    explicit CheckedBinaryProtocol(std::shared_ptr<apache::thrift::transport::TTransport> transport)
        : TBinaryProtocolT(std::move(transport), kMaxString, kMaxContainer, true, true) {}

    uint32_t readMessageBegin_virt(std::string& name, TMessageType& messageType,
                                   int32_t& seqid) override {
        int32_t head = 0;
        uint32_t read = readI32(head);
        // A strict header has its top bit set, so it is negative as an int32. After masking, its
        // version must equal VERSION_1; a non-negative word or a different version is rejected.
        if (head >= 0 || (head & VERSION_MASK) != VERSION_1) {
            throw TProtocolException(TProtocolException::BAD_VERSION, "not a binary message");
        }
        // The kind sits in the low byte. Only values from T_CALL through T_ONEWAY pass, and
        // anything else throws before the cast on the next line.
        const int kind = head & 0xff;
        if (kind < apache::thrift::protocol::T_CALL || kind > apache::thrift::protocol::T_ONEWAY) {
            throw TProtocolException(TProtocolException::INVALID_DATA, "unknown message kind");
        }
        messageType = static_cast<TMessageType>(kind);
        read += readString(name);
        read += readI32(seqid);
        return read;
    }
    // The binary protocol carries no field names, so the name argument is left as it is. T_STOP
    // ends a struct and has no id, which is why fieldId is zeroed and read only for other types.
    uint32_t readFieldBegin_virt(std::string&, TType& fieldType, int16_t& fieldId) override {
        int8_t type = 0;
        uint32_t read = readByte(type);
        fieldType = checked(type);
        fieldId = 0;
        if (fieldType != apache::thrift::protocol::T_STOP) {
            read += readI16(fieldId);
        }
        return read;
    }
    uint32_t readListBegin_virt(TType& elementType, uint32_t& size) override {
        int8_t type = 0;
        uint32_t read = readByte(type);
        elementType = checked(type);
        return read + readSize(size);
    }
    // Sets share the list layout on the wire, one element type byte and then an i32 count, so the
    // list check serves both.
    uint32_t readSetBegin_virt(TType& elementType, uint32_t& size) override {
        return readListBegin_virt(elementType, size);
    }
    uint32_t readMapBegin_virt(TType& keyType, TType& valueType, uint32_t& size) override {
        int8_t key = 0;
        int8_t value = 0;
        // Both type bytes are read in wire order before either one is checked.
        uint32_t read = readByte(key);
        read += readByte(value);
        keyType = checked(key);
        valueType = checked(value);
        return read + readSize(size);
    }

    // The library's own skip reads through the unchecked methods.
    uint32_t skip_virt(TType type) override {
        // Casting to TProtocol& selects the library's generic skip. That skip calls the virtual
        // read methods, so nested structs and containers being skipped also land in these
        // overrides.
        return apache::thrift::protocol::skip(
            static_cast<apache::thrift::protocol::TProtocol&>(*this), type);
    }

private:
    // Returns the type only for the codes listed here. Any other byte throws instead of being cast
    // to an out-of-range enumeration.
    static TType checked(int8_t type) {
        switch (type) {
        case apache::thrift::protocol::T_STOP:
        case apache::thrift::protocol::T_BOOL:
        case apache::thrift::protocol::T_BYTE:
        case apache::thrift::protocol::T_DOUBLE:
        case apache::thrift::protocol::T_I16:
        case apache::thrift::protocol::T_I32:
        case apache::thrift::protocol::T_I64:
        case apache::thrift::protocol::T_STRING:
        case apache::thrift::protocol::T_STRUCT:
        case apache::thrift::protocol::T_MAP:
        case apache::thrift::protocol::T_SET:
        case apache::thrift::protocol::T_LIST:
            return static_cast<TType>(type);
        default:
            throw TProtocolException(TProtocolException::INVALID_DATA, "unknown field type");
        }
    }
    // A negative count throws NEGATIVE_SIZE and a count above kMaxContainer throws SIZE_LIMIT. For
    // example, 1,000,000 passes and 1,000,001 fails.
    uint32_t readSize(uint32_t& size) {
        int32_t count = 0;
        const uint32_t read = readI32(count);
        if (count < 0) {
            throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
        }
        if (count > kMaxContainer) {
            throw TProtocolException(TProtocolException::SIZE_LIMIT);
        }
        size = static_cast<uint32_t>(count);
        return read;
    }
};

} // namespace evernote::wire
