#include "engine/foundation/seed_state.h"

#include "platform/host.h"
#include "platform/neural/half.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

// A hand-over moves hundreds of megabytes: a few threads share it, each with at least this many values.
constexpr std::int64_t kMaxHandOverThreads = 4;
constexpr std::int64_t kMinValuesPerThread = std::int64_t{1} << 20;

using platform::neural::ElementType;
using platform::neural::Half;
using platform::neural::MultiArray;

std::string stridesText(const platform::neural::Strides& strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i)
        text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

void checkSource(const MultiArray& source, std::string_view label, std::int64_t needed) {
    if (source.strides().empty() || source.strides().back() != 1) {
        SeedStateError error(SeedStateError::Kind::innermostStride,
                             std::string(label) + ": innermost stride " + stridesText(source.strides()) +
                                 " unsupported");
        error.strides = source.strides();
        throw error;
    }
    if (source.type() != ElementType::Float16 && source.type() != ElementType::Float32) {
        SeedStateError error(SeedStateError::Kind::elementType,
                             std::string(label) + ": unexpected element type " +
                                 std::to_string(platform::neural::typeCode(source.type())));
        error.typeCode = platform::neural::typeCode(source.type());
        throw error;
    }
    if (source.count() < needed) {
        throw SeedStateError(SeedStateError::Kind::sourceTooShort,
                             std::string(label) + " holds " + std::to_string(source.count()) +
                                 " values; the layers need " + std::to_string(needed));
    }
}

void checkBuffer(platform::neural::State& state, const std::string& name, std::int64_t layerElements) {
    platform::neural::MultiArrayPtr buffer;
    try {
        buffer = state.buffer(name);
    } catch (const platform::neural::ArrayError&) {
        throw SeedStateError(SeedStateError::Kind::missingBuffer,
                             "the decoder state has no buffer \"" + name + "\"");
    }
    if ((buffer->type() != ElementType::Float16 && buffer->type() != ElementType::Float32) ||
        !buffer->isContiguous()) {
        throw SeedStateError(SeedStateError::Kind::bufferLayout,
                             "the decoder state buffer \"" + name +
                                 "\" is not a gapless Float16 or Float32 array");
    }
    if (buffer->count() < layerElements) {
        throw SeedStateError(SeedStateError::Kind::bufferTooSmall,
                             "the decoder state buffer \"" + name + "\" holds " +
                                 std::to_string(buffer->count()) + " values; a layer has " +
                                 std::to_string(layerElements));
    }
}

// n values from a dense row of the source's type into a dense row of the destination's type.
void convertRun(const MultiArray& source, std::int64_t sourceOffset, MultiArray& destination,
                std::int64_t destinationOffset, std::int64_t n) {
    const auto count = static_cast<std::size_t>(n);
    const auto from = static_cast<std::size_t>(sourceOffset);
    const auto to = static_cast<std::size_t>(destinationOffset);
    if (source.type() == destination.type()) {
        const std::size_t size = platform::neural::elementSize(source.type());
        std::memcpy(static_cast<std::byte*>(destination.rawData()) + to * size,
                    static_cast<const std::byte*>(source.rawData()) + from * size, count * size);
    } else if (source.type() == ElementType::Float32) {
        platform::neural::toHalf(std::span(source.data<float>() + from, count),
                                 std::span(destination.data<Half>() + to, count));
    } else {
        platform::neural::toFloat(std::span(source.data<Half>() + from, count),
                                  std::span(destination.data<float>() + to, count));
    }
}

// Elements [first, first + n) of the source in linear order into the start of the buffer, one innermost row
// (or, for a gapless source, one block) at a time.
void copyLayer(const MultiArray& source, std::int64_t first, std::int64_t n, MultiArray& buffer) {
    const std::int64_t row = source.isContiguous() ? source.count() : source.shape().back();
    for (std::int64_t done = 0; done < n;) {
        const std::int64_t index = first + done;
        const std::int64_t run = std::min(n - done, row - index % row);
        convertRun(source, source.offsetOf(index), buffer, done, run);
        done += run;
    }
}

} // namespace

void seedState(platform::neural::State& state, const MultiArray& keys, const MultiArray& values,
               const SeedStateLayout& layout) {
    const std::int64_t layers = std::max<std::int64_t>(layout.layerCount, 0);
    const std::int64_t elements = std::max<std::int64_t>(layout.layerElements, 0);
    if (elements > 0 && layers > std::numeric_limits<std::int64_t>::max() / elements)
        throw SeedStateError(SeedStateError::Kind::sourceTooShort, "the layers hold more values than exist");
    checkSource(keys, "keys", layers * elements);
    checkSource(values, "values", layers * elements);
    for (std::int64_t l = 0; l < layers; ++l) {
        checkBuffer(state, std::string(layout.keyPrefix) + std::to_string(l), elements);
        checkBuffer(state, std::string(layout.valuePrefix) + std::to_string(l), elements);
    }
    if (layers == 0)
        return;
    // One turn of the state for the whole hand-over; inside it the layers are shared out among up to
    // kMaxHandOverThreads threads (the processors this thread may use), each converting whole blocks, so the
    // buffers end exactly as one thread would leave them.
    state.withMultiArray(std::string(layout.keyPrefix) + "0", [&](MultiArray&) {
        const auto copyLayers = [&](std::int64_t first, std::int64_t step) {
            for (std::int64_t l = first; l < layers; l += step) {
                copyLayer(keys, l * elements, elements,
                          *state.buffer(std::string(layout.keyPrefix) + std::to_string(l)));
                copyLayer(values, l * elements, elements,
                          *state.buffer(std::string(layout.valuePrefix) + std::to_string(l)));
            }
        };
        const std::int64_t threads = std::min<std::int64_t>(
            {layers, kMaxHandOverThreads, static_cast<std::int64_t>(platform::host::usableProcessorCount()),
             std::max<std::int64_t>(1, layers * elements / kMinValuesPerThread)});
        std::vector<std::jthread> workers;
        for (std::int64_t t = 1; t < threads; ++t)
            workers.emplace_back(copyLayers, t, threads);
        copyLayers(0, threads);
    });
}

} // namespace corvenna
