// SPDX-License-Identifier: Apache-2.0
// The searching encoder: the picture set up as for the standard encoder, each plane searched
// and coded superblock by superblock (rd_search.h), once or, at the highest effort, twice.
#include "encoder/rd_encoder.h"

#include <algorithm>
#include <memory>

#include "encoder/picture_setup.h"
#include "encoder/rd_search.h"
#include "format/quant.h"

namespace tav {
namespace {

// lambda = kLambdaScale x (finest luma step)^2; calibrated on photographs so that at one
// quality the search matches the standard encoder's PSNR with fewer bits.
constexpr double kLambdaScale = 0.15;

}  // namespace

double searchLambda(int quality) {
  QuantTable luma;
  buildQuantTable(luma, blockSizeOf(kIndex8), quality, kClassY);
  const double step = luma.inverse[0] / 32768.0;
  return kLambdaScale * step * step;
}

namespace {

// One whole encode into a fresh context, its choices priced with `pricing` (ctx's own
// models, or those an earlier pass left).
EncodedPicture encodeOnce(const Image& image, const EncodeSettings& settings, EncodeContext& ctx,
                          ModelTables& pricing, std::vector<PlacedBlock>* placed) {
  const int effort = std::clamp(settings.effort, 1, kMaxEffort);
  ctx.workers = settings.workers;
  Reconstruction picture = startPicture(PictureSource{&image, nullptr, nullptr}, settings, ctx);
  // The search reads the source from a copy: the write-back goes into the picture, and
  // overhanging blocks of a separate plane write where later blocks read.
  Reconstruction source = picture;
  // The highest effort tries the pre-filtered 4:4:4 picture as well, block by block.
  Reconstruction filtered;
  const bool withFiltered = effort >= 3 && !picture.subsampled();
  if (withFiltered) {
    filtered = source;
    preFilterPicture(filtered, settings.workers);
  }
  const std::vector<CodedPlane> outputs = codedPlanes(picture);
  const std::vector<CodedPlane> targets = codedPlanes(source);
  const std::vector<CodedPlane> seconds =
      withFiltered ? codedPlanes(filtered) : std::vector<CodedPlane>{};

  Searcher searcher(ctx, pricing, effort, searchLambda(picture.header.quality), placed);
  for (size_t p = 0; p < outputs.size(); ++p) {
    const CodedPlane& plane = outputs[p];
    ctx.quant = plane.quant;
    if (plane.ownMap) {
      if (plane.source.width < 1 || plane.source.height < 1) continue;
      ctx.map = BlockSizeMap{};
    }
    SampleView second;
    if (withFiltered && plane.planeClass < kClassChannelAlpha)  // the filter leaves alpha be
      second = seconds[p].source;
    searcher.encode(SearchPlane{targets[p].source, second, plane.source, plane.planeClass,
                                static_cast<int>(p)});
  }
  return finishPicture(ctx, std::move(picture));
}

}  // namespace

Result<EncodedPicture> encodePictureSearched(const Image& image, const EncodeSettings& settings,
                                             std::vector<PlacedBlock>* placed) {
  auto ctx = std::make_unique<EncodeContext>();
  if (settings.effort < kMaxEffort) return encodeOnce(image, settings, *ctx, ctx->models, placed);
  // The highest effort codes the picture twice: the first pass, at the effort below,
  // leaves models trained on the whole picture, and they price the second pass's choices.
  // The coder itself starts afresh, so early blocks are no longer judged by untrained
  // models; and choices made with the picture's own statistics reinforce them.
  auto first = std::make_unique<EncodeContext>();
  EncodeSettings firstSettings = settings;
  firstSettings.effort = kMaxEffort - 1;
  encodeOnce(image, firstSettings, *first, first->models, nullptr);
  return encodeOnce(image, settings, *ctx, first->models, placed);
}

}  // namespace tav
