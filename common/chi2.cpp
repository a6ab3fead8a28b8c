// The chi-square 99.9 % table used by the residual tests of the point
// solution and of the double-difference filter.
#include "common/matrix.hpp"

namespace kinepost {

// Upper 0.1 % points of the chi-square distribution: the value x with
// P(k/2, x/2) = 0.999, P the regularised lower incomplete gamma function and
// k the degrees of freedom, rounded to one decimal. Entry dof - 1 holds the
// point for dof degrees of freedom. A sum of squared normalised residuals
// above the entry for its redundancy is exceeded by chance once in a
// thousand epochs, so the estimators take it as an inconsistent solution.
// The values were evaluated by bisection on P (series below a + 1,
// continued fraction above) to far better than the rounding step.
// 200 entries cover the largest redundancy of the filter (4 x 31 double
// differences less 3 = 121) with room to spare.
const double CHI2_999[CHI2_999_SIZE] = {
    10.8,  13.8,  16.3,  18.5,  20.5,  22.5,  24.3,  26.1,  27.9,  29.6,  31.3,  32.9,  34.5,
    36.1,  37.7,  39.3,  40.8,  42.3,  43.8,  45.3,  46.8,  48.3,  49.7,  51.2,  52.6,  54.1,
    55.5,  56.9,  58.3,  59.7,  61.1,  62.5,  63.9,  65.2,  66.6,  68.0,  69.3,  70.7,  72.1,
    73.4,  74.7,  76.1,  77.4,  78.7,  80.1,  81.4,  82.7,  84.0,  85.4,  86.7,  88.0,  89.3,
    90.6,  91.9,  93.2,  94.5,  95.8,  97.0,  98.3,  99.6,  100.9, 102.2, 103.4, 104.7, 106.0,
    107.3, 108.5, 109.8, 111.1, 112.3, 113.6, 114.8, 116.1, 117.3, 118.6, 119.9, 121.1, 122.3,
    123.6, 124.8, 126.1, 127.3, 128.6, 129.8, 131.0, 132.3, 133.5, 134.7, 136.0, 137.2, 138.4,
    139.7, 140.9, 142.1, 143.3, 144.6, 145.8, 147.0, 148.2, 149.4, 150.7, 151.9, 153.1, 154.3,
    155.5, 156.7, 158.0, 159.2, 160.4, 161.6, 162.8, 164.0, 165.2, 166.4, 167.6, 168.8, 170.0,
    171.2, 172.4, 173.6, 174.8, 176.0, 177.2, 178.4, 179.6, 180.8, 182.0, 183.2, 184.4, 185.6,
    186.8, 188.0, 189.1, 190.3, 191.5, 192.7, 193.9, 195.1, 196.3, 197.5, 198.6, 199.8, 201.0,
    202.2, 203.4, 204.5, 205.7, 206.9, 208.1, 209.3, 210.4, 211.6, 212.8, 214.0, 215.1, 216.3,
    217.5, 218.7, 219.8, 221.0, 222.2, 223.4, 224.5, 225.7, 226.9, 228.0, 229.2, 230.4, 231.6,
    232.7, 233.9, 235.1, 236.2, 237.4, 238.6, 239.7, 240.9, 242.0, 243.2, 244.4, 245.5, 246.7,
    247.9, 249.0, 250.2, 251.3, 252.5, 253.7, 254.8, 256.0, 257.1, 258.3, 259.4, 260.6, 261.8,
    262.9, 264.1, 265.2, 266.4, 267.5};

}  // namespace kinepost
