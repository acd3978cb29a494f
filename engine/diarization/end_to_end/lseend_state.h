#pragma once

#include "engine/diarization/end_to_end/lseend_metadata.h"
#include "platform/neural/multi_array.h"

namespace corvenna {

// The six recurrent state tensors of an LS-EEND stream (aligned 32-bit float arrays). Move-only: copy() makes
// an explicit deep copy with arrays of its own.
class LSEENDState {
public:
    // A zero state of the metadata's shapes; allocation errors pass through.
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(platform::neural::MultiArrayPtr encRetKv, platform::neural::MultiArrayPtr encRetScale,
                platform::neural::MultiArrayPtr encConvCache, platform::neural::MultiArrayPtr cnnWindow,
                platform::neural::MultiArrayPtr decRetKv, platform::neural::MultiArrayPtr decRetScale);
    LSEENDState(LSEENDState&&) noexcept = default;
    LSEENDState& operator=(LSEENDState&&) noexcept = default;
    LSEENDState(const LSEENDState&) = delete;
    LSEENDState& operator=(const LSEENDState&) = delete;

    const platform::neural::MultiArrayPtr& encRetKv() const { return encRetKv_; }
    const platform::neural::MultiArrayPtr& encRetScale() const { return encRetScale_; }
    const platform::neural::MultiArrayPtr& encConvCache() const { return encConvCache_; }
    const platform::neural::MultiArrayPtr& cnnWindow() const { return cnnWindow_; }
    const platform::neural::MultiArrayPtr& decRetKv() const { return decRetKv_; }
    const platform::neural::MultiArrayPtr& decRetScale() const { return decRetScale_; }

    // Zero-fills the six arrays in place.
    void reset();
    // Six new arrays holding the same values.
    LSEENDState copy() const;
    // Copies the values into another state's arrays, in place.
    void copy(LSEENDState& to) const;

private:
    platform::neural::MultiArrayPtr encRetKv_, encRetScale_, encConvCache_, cnnWindow_, decRetKv_,
        decRetScale_;
};

} // namespace corvenna
