#pragma once

#include "platform/neural/multi_array.h"

namespace corvenna {

// Sets every element of the array to value (a 0 on an array without gaps clears its bytes in one go). Used
// to clear decoder and encoder state between chunks.
void resetData(platform::neural::MultiArray& array, double value);

// Copies source's first receiver.count() elements, in linear order, into the receiver: in one block when both
// have the same element type, shape and strides and the receiver has no gaps, else element by element through
// both arrays' strides. Throws platform::neural::ArrayError when source holds fewer elements.
void copyData(platform::neural::MultiArray& receiver, const platform::neural::MultiArray& source);

} // namespace corvenna
