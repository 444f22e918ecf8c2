// SPDX-License-Identifier: Apache-2.0
// ICC profiles through LittleCMS: one context per conversion, so conversions on different
// threads share nothing, and errors kept to the outcome rather than printed.
#include "app/colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

namespace tav {
namespace {

// Rewrites a picture's pixels in place as sRGB, or leaves them alone and says why. convertToSrgb
// opens the profile from memory, notes its description, checks that its colour space suits the
// picture, builds one 8-bit transform and has nearlyIdentity try it on sample colours. Only a
// transform that moves some sample by more than one step is then run over the rows. The closers
// let unique_ptr release the LittleCMS handles on each return path.
struct ContextCloser {
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
struct TransformCloser {
  void operator()(void* transform) const {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
  }
};

// The description a profile gives itself, without control bytes, at most 80 characters.
std::string describe(cmsHPROFILE profile) {
  char text[256] = {};
  if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text) == 0)
    return {};
  std::string out;
  // Bytes outside 0x20 to 0x7E are dropped and do not count towards the 80; blanks left at the end
  // go afterwards.
  for (const char* c = text; *c != '\0' && out.size() < 80; ++c)
    if (static_cast<unsigned char>(*c) >= 0x20 && static_cast<unsigned char>(*c) < 0x7F)
      out.push_back(*c);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Whether the transform gives every colour of a 17-level cube and of the grey ramp within one
// step of itself: an sRGB profile, whose conversion would only add rounding.
bool nearlyIdentity(cmsHTRANSFORM transform, bool greyInput) {
  std::vector<uint8_t> in;
  for (int r = 0; r <= 256; r += 16)
    for (int g = 0; g <= 256; g += 16)
      for (int b = 0; b <= 256; b += 16) {
        // The loops step to 256 and the level is capped, so the levels are 0, 16, ... 240, 255 and
        // both ends are tried.
        const int levels[3] = {std::min(r, 255), std::min(g, 255), std::min(b, 255)};
        // A grey transform reads one value per colour, so only triples with three equal levels can
        // be put to it.
        if (greyInput && (levels[0] != levels[1] || levels[1] != levels[2])) continue;
        for (int level : levels) in.push_back(static_cast<uint8_t>(level));
      }
  for (int v = 0; v < 256; ++v) in.insert(in.end(), 3, static_cast<uint8_t>(v));
  const size_t count = in.size() / 3;
  // The transform reads source, one byte per colour for grey; in keeps three, to compare with the
  // RGB output.
  std::vector<uint8_t> source(greyInput ? count : in.size());
  for (size_t i = 0; i < count; ++i) {
    if (greyInput) {
      source[i] = in[3 * i];
    } else {
      std::copy_n(&in[3 * i], 3, &source[3 * i]);
    }
  }
  std::vector<uint8_t> out(in.size());
  cmsDoTransform(transform, source.data(), out.data(), static_cast<cmsUInt32Number>(count));
  // Each channel is judged alone: 100 coming back as 101 passes, as 102 it fails the whole
  // profile.
  for (size_t i = 0; i < in.size(); ++i)
    if (std::abs(int{out[i]} - int{in[i]}) > 1) return false;
  return true;
}

}  // namespace

ProfileConversion convertToSrgb(Image& image, std::span<const uint8_t> profile, bool grey) {
  ProfileConversion result;
  // Returns the shared result, so a refusal after the profile was opened still carries its
  // description.
  auto notUsed = [&](const char* why) {
    result.outcome = ProfileConversion::Outcome::kNotUsed;
    result.problem = why;
    return result;
  };
  if (image.channels != 3 && image.channels != 4) return notUsed("the picture is not RGB");
  // The size is passed on as 32 bits; a larger one would be cut to a wrong length by the cast.
  if (profile.size() > UINT32_MAX) return notUsed("LittleCMS cannot read it");
  // Declared before the profiles and the transform, so it is destroyed after them: they were made
  // in this context.
  std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextCloser> context(
      cmsCreateContext(nullptr, nullptr));
  if (!context) return notUsed("LittleCMS cannot start");
  cmsSetLogErrorHandlerTHR(context.get(), [](cmsContext, cmsUInt32Number, const char*) {});
  std::unique_ptr<void, ProfileCloser> input(cmsOpenProfileFromMemTHR(
      context.get(), profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  if (!input) return notUsed("LittleCMS cannot read it");
  result.description = describe(input.get());
  const cmsColorSpaceSignature space = cmsGetColorSpace(input.get());
  const bool greyProfile = space == cmsSigGrayData;
  if (space != cmsSigRgbData && !greyProfile) return notUsed("it is not for RGB or grey pictures");
  if (greyProfile && !grey) return notUsed("it is for grey pictures and this one is in colour");
  std::unique_ptr<void, ProfileCloser> srgb(cmsCreate_sRGBProfileTHR(context.get()));
  if (!srgb) return notUsed("LittleCMS cannot start");
  cmsUInt32Number intent = cmsGetHeaderRenderingIntent(input.get());
  // The header may name an intent the profile has no support for; perceptual then stands in.
  if (!cmsIsIntentSupported(input.get(), intent, LCMS_USED_AS_INPUT)) intent = INTENT_PERCEPTUAL;
  std::unique_ptr<void, TransformCloser> transform(
      cmsCreateTransformTHR(context.get(), input.get(), greyProfile ? TYPE_GRAY_8 : TYPE_RGB_8,
                            srgb.get(), TYPE_RGB_8, intent, 0));
  if (!transform) return notUsed("LittleCMS cannot convert from it");
  // Decided before any pixel is written, so the picture stays exactly as it was.
  if (nearlyIdentity(transform.get(), greyProfile)) {
    result.outcome = ProfileConversion::Outcome::kAlreadySrgb;
    return result;
  }

  // Row by row through two small buffers: the picture's own stays the only large one.
  const size_t width = static_cast<size_t>(image.width);
  const size_t channels = static_cast<size_t>(image.channels);
  std::vector<uint8_t> in(width * (greyProfile ? 1 : 3));
  std::vector<uint8_t> out(width * 3);
  for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
    uint8_t* row = &image.pixels[y * width * channels];
    for (size_t x = 0; x < width; ++x) {
      if (greyProfile) {
        // The first channel stands for all three, which relies on the caller's grey flag being
        // true.
        in[x] = row[x * channels];
      } else {
        std::copy_n(&row[x * channels], 3, &in[x * 3]);
      }
    }
    cmsDoTransform(transform.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(width));
    // Three bytes go back at the picture's own stride: with four channels, pixel 2 takes out[6] to
    // out[8] into row[8] to row[10], and row[11] is not written.
    for (size_t x = 0; x < width; ++x) std::copy_n(&out[x * 3], 3, &row[x * channels]);
  }
  result.outcome = ProfileConversion::Outcome::kConverted;
  return result;
}

}  // namespace tav
