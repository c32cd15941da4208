// Processor-independent transcendental functions.
//
// glibc dispatches cos, sin, exp, log, pow ... to different code per processor
// (FMA, AVX2), and the results can differ in the last bit. Anything that can
// reach an output byte (filter and transform tables, psychoacoustic figures,
// test tones) goes through these instead: each computes in long double, whose
// functions have a single implementation, and rounds once to double. About
// 50 ns a call: use them for tables and per-block values, not inner loops.
#pragma once

namespace tq::dm {

double sin(double x);
double cos(double x);
double tan(double x);
double atan(double x);
double atan2(double y, double x);
double exp(double x);
double log(double x);
double log2(double x);
double log10(double x);
double pow(double x, double y);
double sqrt(double x);  // correctly rounded everywhere; here for completeness

// Common audio conversions.
double db_to_amplitude(double db);   // 10^(db/20)
double amplitude_to_db(double amp);  // 20 log10(amp)

inline constexpr double kPi = 3.14159265358979323846;

}  // namespace tq::dm
