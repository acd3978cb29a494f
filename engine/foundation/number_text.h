#pragma once

#include <string>

// Numbers in the engine's messages, written the same way whatever locale the process runs in.
namespace corvenna::number_text {

// The shortest decimal text that reads back to the same value, always with a fraction or an exponent:
// 3 gives "3.0", 0.1 "0.1", 0.00001 "1e-05", 1e16 "1e+16"; infinities give "inf" and "-inf", NaN "nan".
// Values of magnitude below 1e-4 or from 2^53 (2^24 for a 32-bit float) on use the exponent form.
std::string shortest(double value);
std::string shortest(float value);

// printf's "%.<decimals>f" in the "C" locale.
std::string fixed(double value, int decimals);

} // namespace corvenna::number_text
