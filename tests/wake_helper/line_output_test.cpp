/*
 * Pins down the exact words printed for permission states, errors and sample rates, and the way
 * flags are read from the arguments.
 */
#include "line_output.h"

#include <gtest/gtest.h>

#include "options.h"

namespace merrowin::wake {
namespace {

TEST(AuthString, MapsEveryStatus) {
  // Values on either side of 0 to 3 are tried, since both must fall back to a word.
  const std::pair<int, const char*> cases[] = {{0, "not_determined"}, {1, "denied"},
                                               {2, "restricted"},     {3, "authorized"},
                                               {4, "unknown"},        {-1, "unknown"}};
  for (const auto& [status, word] : cases) EXPECT_EQ(auth_string(status), word) << status;
}

TEST(ErrorDetail, JoinsDomainAndCode) {
  EXPECT_EQ(error_detail({"pulseaudio", 6, "refused"}), "pulseaudio#6");
  EXPECT_EQ(error_detail({"wav", -12, ""}), "wav#-12");
}

TEST(SampleRateText, AlwaysHasAFraction) {
  // Even the exponent form keeps a fraction: 1e20 becomes 1.0e+20.
  const std::pair<double, const char*> cases[] = {
      {16000.0, "16000.0"}, {44100.0, "44100.0"}, {0.0, "0.0"},
      {22050.5, "22050.5"}, {0.1, "0.1"},         {1e20, "1.0e+20"}};
  for (const auto& [rate, text] : cases) EXPECT_EQ(sample_rate_text(rate), text);
}

TEST(Options, ComparesWholeArgumentsAnywhere) {
  // Case and the whole text count: --DEBUG and --legacy=1 set nothing, and a repeated flag changes
  // nothing.
  const char* argv[] = {"helper", "x", "--debug", "--DEBUG", "--legacy=1", "--probe", "--debug"};
  const Options options = read_options(7, argv);
  EXPECT_TRUE(options.debug);
  EXPECT_FALSE(options.legacy);
  EXPECT_TRUE(options.probe);
  EXPECT_FALSE(options.status);
  // The first argument is read too, not skipped as a program name.
  const char* zero[] = {"--status"};
  EXPECT_TRUE(read_options(1, zero).status);
}

}  // namespace
}  // namespace merrowin::wake
