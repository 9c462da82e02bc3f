#ifndef TVG_TESTS_SYNTHETIC_STRINGS_H
#define TVG_TESTS_SYNTHETIC_STRINGS_H

/* Seeded, deterministic synthetic acoustic strings in the sonar's word
 * format, with the true bottom of each string beside it.
 *
 * A string is a sequence of interleaved I/Q words: the low 14 bits are the
 * sample plus the converter's zero bias, the top two bits of an I word mark
 * a gain-code step (01 up, 10 down) from the previous pair on.  Its content,
 * at the receiver input: the transmitted pulse leaking in at the start,
 * reverberation falling off with range, the bottom echo (the pulse delayed
 * to the bottom range, with a decaying backscatter tail), an optional
 * second echo at twice the range, and noise; the gain program then scales
 * it, the converter adds its own noise, and the words are limited to 14
 * bits.  The pulse is the complex envelope of a signal record (tone or
 * LFM); a record whose second rate is twice its sampling rate gives strings
 * of two real samples per word pair.
 *
 * Only integer arithmetic and +, -, * on doubles make the random numbers
 * (no distribution of a standard library), so a seed gives the same
 * numbers everywhere. */

#include "nauvix-ppi-reader.h"
#include "nauvix-varu-records.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace synthetic {

/* The signal as the receiver sees it. */
struct Pulse
{
  guint16 code = 0;
  double  sample_rate = 25000.0;   /* Fs, Hz */
  double  second_rate = 0.0;       /* Hz; 2 Fs: two real samples per pair */
  double  duration = 200e-6;       /* s */
  double  freq_start = 100000.0;   /* Hz */
  double  freq_end = 100000.0;     /* Hz; another value makes an LFM sweep */

  static Pulse FromRecord (const NauvixPpiParams &record);

  /* Second rate within 1 % of twice the sampling rate. */
  bool   Doubled () const;
  /* Samples per second of the string (2 Fs when doubled). */
  double StringRate () const;
};

/* One ping. */
struct Scene
{
  double sound_speed = 1500.0;     /* m/s */
  double max_range = 100.0;        /* m: the string's length */

  bool   has_bottom = true;
  double bottom = 30.0;            /* m */
  double bottom_amplitude = 500.0; /* echo amplitude at 10 m, falling as 1 / range */
  double bottom_tail = 2.0;        /* m: 1/e length of the backscatter after the echo */
  double tail_level = 0.3;         /* backscatter relative to the echo */
  double second_echo = 0.0;        /* amplitude of the echo at 2 x bottom relative to
                                      the bottom echo at that range; 0: none */

  double direct_amplitude = 3000.0; /* the pulse leaking in at the start */
  double reverberation = 300.0;     /* at 1 m, falling as 1 / (1 + range) */
  double noise = 2.0;               /* receiver-input noise per component */
  double converter_noise = 1.0;     /* counts per word */
  double bias_i = 8192.0 + 37.0;    /* zero bias of the converter */
  double bias_q = 8192.0 - 21.0;

  /* Gain program: from the start code the code follows
   * start + tvg_db_per_decade * log10(range) / code_db, one step a pair at
   * most, within 0 to max_code; tvg_db_per_decade 0 keeps the start code, a
   * negative one lowers the code. */
  int    start_code = 100;
  double tvg_db_per_decade = 20.0;
  double code_db = 0.15;
  int    max_code = 511;

  bool   noise_string = false;     /* the noise slot: no pulse, echo or reverberation */
  guint8 skip = 0;
  double time = 43200.0;           /* s of the day */
};

struct String
{
  std::vector<guint16> words;
  StringInfo           info;
  int                  samples;       /* samples of the string (real samples when doubled) */
  double               samples_per_metre;
  double               bottom;        /* m; NaN without a bottom echo */
  double               second_echo;   /* m; NaN without one */
};

/* A sequence of pings over one scene. */
struct Sequence
{
  Scene  scene;
  int    pings = 20;
  double interval = 0.5;           /* s between pings */
  double slope = 0.0;              /* m of bottom change per ping */
  int    jump_at = -1;             /* ping from which the bottom is `jump` deeper */
  double jump = 0.0;
  int    dropout_every = 0;        /* every n-th ping has no bottom echo */
  int    noise_every = 0;          /* every n-th ping is a noise string */
  int    gap_at = -1;              /* ping from which the time is `gap` later */
  double gap = 0.0;
  double amplitude_jitter = 0.1;   /* echo amplitude varies by +-10 % */
};

/* 40 pings over a bottom at 35 m with its tail and a second echo, under
 * reverberation. */
Sequence BottomSequence ();

/* 512 gains of code_db = 0.15 dB steps from -20 dB (the default program). */
std::vector<float> DefaultGains ();

class Generator
{
public:
  explicit Generator (uint64_t seed);

  String              Make     (const Pulse &pulse, const Scene &scene,
                                const std::vector<float> &gains);
  std::vector<String> Make     (const Pulse &pulse, const Sequence &sequence,
                                const std::vector<float> &gains);

  uint64_t Next ();
  double   Uniform ();    /* [0, 1) */
  double   Gaussian ();   /* mean 0, deviation 1 (sum of twelve uniforms) */
  std::complex<double> GaussianPair (double sigma); /* independent real and imaginary draws */

private:
  uint64_t state_[4];
};

} // namespace synthetic

#endif /* TVG_TESTS_SYNTHETIC_STRINGS_H */
