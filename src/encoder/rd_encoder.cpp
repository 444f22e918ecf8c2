// SPDX-License-Identifier: Apache-2.0
// The searching encoder: the picture set up as for the standard encoder, each plane searched
// and coded superblock by superblock (rd_search.h), once or, at the highest effort, twice.
#include "encoder/rd_encoder.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "common/parallel.h"
#include "common/work_report.h"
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

// The superblocks coded so far over every pass, told to the call's report.
struct SearchProgress {
  WorkReport* report = nullptr;
  int passes = 1;
  uint64_t done = 0;
};

// Searches and codes one plane on `workers` threads, with the same bytes at every count.
// Coding is serial and moves the models and the DC predictors; the searches price with a
// snapshot instead: those of superblock column c with the models and predictors as they stood
// when column c - 1 began to be coded. So column c is searched on every thread while one of
// them codes column c - 1, and no search waits on the coder within a column.
class PlaneSearch {
 public:
  PlaneSearch(EncodeContext& ctx, ModelTables& pricing, int effort, double lambda,
              std::vector<PlacedBlock>* placed, int workers, SearchProgress& progress)
      : ctx_(ctx),
        progress_(progress),
        pricing_(pricing),
        // Models that coding leaves alone (an earlier pass's) are priced with as they are.
        moving_(&pricing == &ctx.models),
        snapshot_(moving_ ? std::make_unique<ModelTables>() : nullptr),
        coder_(ctx, pricing, effort, lambda, placed),
        workers_(std::max(workerCount(workers), 1)) {
    for (int t = 0; t < workers_; ++t)
      searchers_.push_back(std::make_unique<Searcher>(ctx, moving_ ? *snapshot_ : pricing, effort, lambda, nullptr));
  }

  void encode(const SearchPlane& plane) {
    const int columns = (plane.target.width + 63) / 64;
    const int rows = (plane.target.height + 63) / 64;
    coder_.beginPlane(plane);
    for (const std::unique_ptr<Searcher>& searcher : searchers_) searcher->beginPlane(plane);
    for (std::vector<SuperblockChoice>& column : choices_) column.resize(static_cast<size_t>(rows));
    const int team = std::min(workers_, rows + 1);
    for (int step = 0; step <= columns; ++step) {
      if (moving_) snapshot_->copyFrom(pricing_);
      predictors_ = ctx_.dcPredictors;
      std::vector<SuperblockChoice>& searched = choices_[static_cast<size_t>(step % 2)];
      std::vector<SuperblockChoice>& coded = choices_[static_cast<size_t>((step + 1) % 2)];
      const int searchRows = step < columns ? rows : 0;
      std::atomic<int> next{0};
      parallelRanges(
          team, 1,
          [&](int part, ptrdiff_t, ptrdiff_t) {
            if (part == 0 && step > 0) {
              for (int row = 0; row < rows; ++row) {
                coder_.code(64 * (step - 1), 64 * row, coded[static_cast<size_t>(row)]);
                ++progress_.done;
                if (progress_.report != nullptr) progress_.report->advance(progress_.done);
              }
            }
            Searcher& searcher = *searchers_[static_cast<size_t>(part)];
            for (int row = next++; row < searchRows; row = next++)
              searcher.search(64 * step, 64 * row, predictors_, searched[static_cast<size_t>(row)]);
          },
          team);
    }
  }

 private:
  EncodeContext& ctx_;
  SearchProgress& progress_;
  ModelTables& pricing_;
  const bool moving_;                      // whether coding changes the pricing models
  std::unique_ptr<ModelTables> snapshot_;  // if so, what the searches price with
  DcPredictors predictors_{};              // the DC predictors the searches start from
  Searcher coder_;
  const int workers_;
  std::vector<std::unique_ptr<Searcher>> searchers_;  // one per thread
  std::array<std::vector<SuperblockChoice>, 2> choices_;  // the column searched, the one coded
};

// One whole encode into a fresh context, its choices priced with `pricing` (ctx's own
// models, or those an earlier pass left).
EncodedPicture encodeOnce(const Image& image, const EncodeSettings& settings, EncodeContext& ctx,
                          ModelTables& pricing, std::vector<PlacedBlock>* placed,
                          SearchProgress& progress) {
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

  if (progress.report != nullptr && progress.done == 0) {
    uint64_t superblocks = 0;
    for (const CodedPlane& plane : outputs)
      superblocks += superblocksOf(plane.source.width, plane.source.height);
    progress.report->setTotal(superblocks * static_cast<uint64_t>(progress.passes));
  }
  PlaneSearch searcher(ctx, pricing, effort, searchLambda(picture.header.quality), placed,
                       settings.workers, progress);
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
  SearchProgress progress{settings.report, settings.effort < kMaxEffort ? 1 : 2};
  if (settings.effort < kMaxEffort)
    return encodeOnce(image, settings, *ctx, ctx->models, placed, progress);
  // The highest effort codes the picture twice: the first pass, at the effort below,
  // leaves models trained on the whole picture, and they price the second pass's choices.
  // The coder itself starts afresh, so early blocks are no longer judged by untrained
  // models; and choices made with the picture's own statistics reinforce them.
  auto first = std::make_unique<EncodeContext>();
  EncodeSettings firstSettings = settings;
  firstSettings.effort = kMaxEffort - 1;
  encodeOnce(image, firstSettings, *first, first->models, nullptr, progress);
  return encodeOnce(image, settings, *ctx, first->models, placed, progress);
}

}  // namespace tav
