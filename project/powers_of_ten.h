#ifndef HISTOGRAM_POWERS_OF_TEN_H
#define HISTOGRAM_POWERS_OF_TEN_H

namespace histogram {

// The powers of ten from 10^0 to 10^22, the ones a double holds exactly: of each file's own (a
// constant at namespace scope), not an inline variable, which GCC would give GNU unique binding.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace histogram

#endif
