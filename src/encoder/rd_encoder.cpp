// SPDX-License-Identifier: Apache-2.0
// The searching encoder: the picture set up as for the standard encoder, each plane searched
// and coded superblock by superblock (rd_search.h), once or, at the highest effort, twice.
#include "encoder/rd_encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>

#include "common/parallel.h"
#include "common/progress.h"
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

// Where a pass's wall time goes on the coding thread, and how long the searchers wait for it:
// measured only for a report, told at the pass's end.
struct PassTimes {
  using Clock = std::chrono::steady_clock;
  bool timed = false;
  Clock::duration coding{};    // the coder's own work, column by column
  Clock::duration waited{};    // the coder waiting for a column's searches
  Clock::duration copying{};   // the coder taking snapshots
  std::atomic<int64_t> starved{0};  // searchers waiting for a snapshot, summed (ns)

  Clock::time_point now() const { return timed ? Clock::now() : Clock::time_point{}; }
  void tell(WorkReport& report, int pass, bool threaded) const {
    static constexpr const char* kNames[2][4] = {
        {"coder", "waited", "snapshots", "searchers-waited"},
        {"second-coder", "second-waited", "second-snapshots", "second-searchers-waited"}};
    const char* const* names = kNames[pass > 0 ? 1 : 0];
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    report.measured(names[0], seconds(coding));
    if (!threaded) return;
    report.measured(names[1], seconds(waited));
    report.measured(names[2], seconds(copying));
    report.measured(names[3], static_cast<double>(starved.load()) * 1e-9);
  }
};

// Searches and codes one plane on `workers` threads, with the same bytes at every count.
// Coding is serial and moves the models and the DC predictors; the searches price with a
// snapshot instead: those of superblock column c with the models and predictors as they stood
// when column c - 1 began to be coded. So the columns are searched on every thread ahead of
// the coder, column c + 1 while it codes column c, and no search waits on the coder within a
// column. Two snapshots are enough: the one for column c + 2 is taken once column c is coded,
// whose searches, the last to read that buffer, have ended. Models that coding leaves alone (an
// earlier pass's) are priced with as they are; those it moves are copied into a snapshot by
// the pages the coder's bits moved since that snapshot was last taken, which it notes as it
// codes: comparing all the tables' megabytes at each column took the coder a third as long
// as its coding.
class PlaneSearch {
 public:
  PlaneSearch(EncodeContext& ctx, ModelTables& pricing, int effort, double lambda,
              std::vector<PlacedBlock>* placed, int workers, SearchProgress& progress,
              PassTimes& times)
      : ctx_(ctx),
        progress_(progress),
        times_(times),
        pricing_(pricing),
        workers_(std::max(workerCount(workers), 1)),
        coder_(ctx, pricing, effort, lambda, placed) {
    if (workers_ > 1 && &pricing == &ctx.models)
      for (std::unique_ptr<ModelTables>& snapshot : snapshots_)
        snapshot = std::make_unique<ModelTables>();
    if (snapshots_[0]) {
      // Pages moved before this search (an earlier plane's or file's) are owed to both.
      moved_.assign(pricing.pageCount(), 0xFF);
      ctx.range.noteMoves(pricing.marksInto(moved_.data()));
    }
    for (int t = 0; t < workers_ && workers_ > 1; ++t)
      searchers_.push_back(std::make_unique<Searcher>(ctx, pricing, effort, lambda, nullptr));
  }

  ~PlaneSearch() { ctx_.range.noteMoves(ModelMarks{}); }
  PlaneSearch(const PlaneSearch&) = delete;
  PlaneSearch& operator=(const PlaneSearch&) = delete;

  void encode(const SearchPlane& plane) {
    columns_ = (plane.target.width + 63) / 64;
    rows_ = (plane.target.height + 63) / 64;
    coder_.beginPlane(plane);
    for (const std::unique_ptr<Searcher>& searcher : searchers_) searcher->beginPlane(plane);
    for (std::vector<SuperblockChoice>& column : choices_)
      column.resize(static_cast<size_t>(rows_));
    if (workers_ == 1) {
      encodeInOrder();
      return;
    }
    const int items = columns_ * rows_;
    next_.store(0);
    published_ = std::make_unique<Progress>();
    searched_ = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(columns_));
    for (int c = 0; c < columns_; ++c) searched_[static_cast<size_t>(c)].store(0);
    // The first two columns are searched with the plane's start.
    for (int column = 0; column < std::min(columns_, 2); ++column) takeSnapshot(column);
    {
      std::vector<WorkerThread> team;
      const int helpers = std::min(workers_, items) - 1;
      for (int t = 1; t <= helpers; ++t) {
        try {
          team.emplace_back([this, t, items] { searchAll(*searchers_[static_cast<size_t>(t)], items); });
        } catch (const std::system_error&) {
          break;  // a thread refused: the others, and the coder, search its share
        }
      }
      for (int column = 0; column < columns_; ++column) {
        // Search beside the helpers until the column is taken, then wait for its last.
        for (int item = next_.load(); item < items && item / rows_ <= column;) {
          if (next_.compare_exchange_weak(item, item + 1)) {
            searchItem(*searchers_[0], item);
            item = next_.load();
          }
        }
        std::atomic<int>& done = searched_[static_cast<size_t>(column)];
        const PassTimes::Clock::time_point waitStart = times_.now();
        searchedSignal_.waitUntil([&] { return done.load() == rows_; }, kProgressSpins);
        const PassTimes::Clock::time_point codeStart = times_.now();
        codeColumn(column);
        const PassTimes::Clock::time_point copyStart = times_.now();
        if (column + 2 < columns_) takeSnapshot(column + 2);
        if (times_.timed) {
          times_.waited += codeStart - waitStart;
          times_.coding += copyStart - codeStart;
          times_.copying += times_.now() - copyStart;
        }
      }
    }
  }

 private:
  // One thread: column c + 1 is searched just before column c is coded, with the models
  // and predictors as they then stand, which are the snapshot's; nothing is copied.
  void encodeInOrder() {
    for (int column = 0; column < columns_; ++column) {
      for (int next = column == 0 ? 0 : column + 1; next <= column + 1 && next < columns_; ++next) {
        predictors_[0] = ctx_.dcPredictors;
        for (int row = 0; row < rows_; ++row)
          coder_.search(64 * next, 64 * row, predictors_[0],
                        choices_[static_cast<size_t>(next % 2)][static_cast<size_t>(row)]);
      }
      const PassTimes::Clock::time_point codeStart = times_.now();
      codeColumn(column);
      if (times_.timed) times_.coding += times_.now() - codeStart;
    }
  }

  // Codes superblock column `column` in order, as its searches chose, and tells the report.
  void codeColumn(int column) {
    std::vector<SuperblockChoice>& choices = choices_[static_cast<size_t>(column % 2)];
    for (int row = 0; row < rows_; ++row) {
      coder_.code(64 * column, 64 * row, choices[static_cast<size_t>(row)]);
      ++progress_.done;
      if (progress_.report != nullptr) progress_.report->advance(progress_.done);
    }
  }

  // The models and predictors as they stand, for the searches of `column`, which may start.
  void takeSnapshot(int column) {
    const size_t slot = static_cast<size_t>(column % 2);
    if (snapshots_[slot]) {
      const uint8_t owed = static_cast<uint8_t>(1u << slot);
      for (size_t page = 0; page < moved_.size(); ++page) {
        if ((moved_[page] & owed) == 0) continue;
        snapshots_[slot]->copyPagesFrom(pricing_, page, 1);
        moved_[page] = static_cast<uint8_t>(moved_[page] & ~owed);
      }
    }
    predictors_[slot] = ctx_.dcPredictors;
    published_->advance(column + 1);
  }

  void searchItem(Searcher& searcher, int item) {
    const int column = item / rows_;
    const int row = item % rows_;
    const size_t slot = static_cast<size_t>(column % 2);
    searcher.priceWith(snapshots_[slot] ? *snapshots_[slot] : pricing_);
    searcher.search(64 * column, 64 * row, predictors_[slot], choices_[slot][static_cast<size_t>(row)]);
    if (searched_[static_cast<size_t>(column)].fetch_add(1) + 1 == rows_) searchedSignal_.notify();
  }

  // A helper thread: every superblock it takes, in order, once its column's snapshot is there.
  void searchAll(Searcher& searcher, int items) {
    for (int item = next_++; item < items; item = next_++) {
      if (times_.timed && published_->value() < item / rows_ + 1) {
        const PassTimes::Clock::time_point start = PassTimes::Clock::now();
        published_->waitFor(item / rows_ + 1);
        times_.starved += std::chrono::duration_cast<std::chrono::nanoseconds>(
                              PassTimes::Clock::now() - start)
                              .count();
      }
      published_->waitFor(item / rows_ + 1);
      searchItem(searcher, item);
    }
  }

  EncodeContext& ctx_;
  SearchProgress& progress_;
  PassTimes& times_;
  ModelTables& pricing_;
  const int workers_;
  // By column parity: on threads, the copies of models that coding moves, and the DC
  // predictors the searches start from.
  std::array<std::unique_ptr<ModelTables>, 2> snapshots_;
  // Per page of the models, a bit for each snapshot that the coder's moves since it was last
  // taken have left behind.
  std::vector<uint8_t> moved_;
  std::array<DcPredictors, 2> predictors_{};
  Searcher coder_;                                    // on one thread it searches as well
  std::vector<std::unique_ptr<Searcher>> searchers_;  // one per thread
  std::array<std::vector<SuperblockChoice>, 2> choices_;  // by column parity
  int columns_ = 0;
  int rows_ = 0;
  std::atomic<int> next_{0};             // the next superblock to search, column by column
  std::unique_ptr<Progress> published_;  // snapshots taken: column c is searched once past c
  std::unique_ptr<std::atomic<int>[]> searched_;  // superblocks searched, per column
  ProgressSignal searchedSignal_;                 // a column's searches are all done
};

// One whole encode into a fresh context, its choices priced with `pricing` (ctx's own
// models, or those an earlier pass left).
// `reusable`, on the last pass, is the picture's own buffer, which the caller gave up: the
// picture is then converted in it (4:4:4) or freed once split (4:2:0) instead of held beside.
EncodedPicture encodeOnce(const Image& image, const EncodeSettings& settings, EncodeContext& ctx,
                          ModelTables& pricing, std::vector<PlacedBlock>* placed,
                          SearchProgress& progress, int pass, std::vector<uint8_t>* reusable) {
  const int effort = std::clamp(settings.effort, 1, kMaxEffort);
  ctx.workers = settings.workers;
  Reconstruction picture = startPicture(PictureSource{&image, reusable, nullptr}, settings, ctx);
  // The write-back goes into the picture. A 4:4:4 block writes only its own samples, which
  // nothing reads once it is coded, so the picture is its own source; but a block of a
  // separate plane that overhangs its right edge writes into the rows below, where later
  // blocks read the source: a 4:2:0 search reads it from a copy.
  Reconstruction copy;
  if (picture.subsampled()) copy = picture;
  Reconstruction& source = picture.subsampled() ? copy : picture;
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
  PassTimes times;
  times.timed = progress.report != nullptr && progress.report->active();
  PlaneSearch searcher(ctx, pricing, effort, searchLambda(picture.header.quality), placed,
                       settings.workers, progress, times);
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
  if (times.timed) times.tell(*progress.report, pass, workerCount(settings.workers) > 1);
  return finishPicture(ctx, std::move(picture));
}

}  // namespace

Result<EncodedPicture> encodePictureSearched(const Image& image, const EncodeSettings& settings,
                                             std::vector<PlacedBlock>* placed,
                                             std::vector<uint8_t>* reusable) {
  auto ctx = std::make_unique<EncodeContext>();
  SearchProgress progress{settings.report, settings.effort < kMaxEffort ? 1 : 2};
  if (settings.effort < kMaxEffort)
    return encodeOnce(image, settings, *ctx, ctx->models, placed, progress, 0, reusable);
  // The highest effort codes the picture twice: the first pass, at the effort below,
  // leaves models trained on the whole picture, and they price the second pass's choices.
  // The coder itself starts afresh, so early blocks are no longer judged by untrained
  // models; and choices made with the picture's own statistics reinforce them.
  auto first = std::make_unique<EncodeContext>();
  EncodeSettings firstSettings = settings;
  firstSettings.effort = kMaxEffort - 1;
  encodeOnce(image, firstSettings, *first, first->models, nullptr, progress, 0, nullptr);
  return encodeOnce(image, settings, *ctx, first->models, placed, progress, 1, reusable);
}

}  // namespace tav
