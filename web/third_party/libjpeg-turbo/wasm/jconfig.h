/* Written for the page's WebAssembly build from jconfig.h.in of
 * libjpeg-turbo 2.1.5, with the values Debian's build gives it: the
 * libjpeg 6b interface, arithmetic decoding, in-memory sources, no SIMD. */
#define JPEG_LIB_VERSION  62
#define LIBJPEG_TURBO_VERSION  2.1.5
#define LIBJPEG_TURBO_VERSION_NUMBER  2001005
#define C_ARITH_CODING_SUPPORTED 1
#define D_ARITH_CODING_SUPPORTED 1
#define MEM_SRCDST_SUPPORTED 1
/* #undef WITH_SIMD */
#define BITS_IN_JSAMPLE  8
/* #undef RIGHT_SHIFT_IS_UNSIGNED */
