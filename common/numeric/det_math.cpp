/*
 * Each function widens its argument to long double, calls the matching l-suffixed C function and
 * rounds the result once to double. sqrt alone calls std::sqrt directly.
 */
#include "numeric/det_math.h"

#include <cmath>

namespace tq::dm {

double sin(double x) { return static_cast<double>(sinl(static_cast<long double>(x))); }
double cos(double x) { return static_cast<double>(cosl(static_cast<long double>(x))); }
double tan(double x) { return static_cast<double>(tanl(static_cast<long double>(x))); }
double atan(double x) { return static_cast<double>(atanl(static_cast<long double>(x))); }
double atan2(double y, double x) {
    return static_cast<double>(atan2l(static_cast<long double>(y), static_cast<long double>(x)));
}
double exp(double x) { return static_cast<double>(expl(static_cast<long double>(x))); }
double log(double x) { return static_cast<double>(logl(static_cast<long double>(x))); }
double log2(double x) { return static_cast<double>(log2l(static_cast<long double>(x))); }
double log10(double x) { return static_cast<double>(log10l(static_cast<long double>(x))); }
double pow(double x, double y) {
    return static_cast<double>(powl(static_cast<long double>(x), static_cast<long double>(y)));
}
double sqrt(double x) { return std::sqrt(x); }

// 10^(db/20) in long double: 6 dB gives about 1.995, -20 dB gives 0.1.
double db_to_amplitude(double db) {
    return static_cast<double>(powl(10.0L, static_cast<long double>(db) / 20.0L));
}
// 20 log10(amp): 0.5 gives about -6.02. An amplitude of 0 gives -infinity.
double amplitude_to_db(double amp) {
    return static_cast<double>(20.0L * log10l(static_cast<long double>(amp)));
}

}  // namespace tq::dm
