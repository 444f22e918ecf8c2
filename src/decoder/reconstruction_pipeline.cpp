// SPDX-License-Identifier: Apache-2.0
// The workers of the pipelined decoder: jobs taken in stream order, each a superblock's
// inverse transforms and stores.
#include "decoder/reconstruction_pipeline.h"

#include <algorithm>
#include <system_error>

#include "format/block_access_fast.h"
#include "transform/dct.h"

namespace tav {
namespace {

void prefetchRows(const SampleView& target, int x, int y, int size) {
  const int rows = std::min(size, target.height - y);
  const int64_t bytes = int64_t{std::min(size, target.width - x)} * target.channels;
  if (bytes <= 0) return;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = target.samples + ((int64_t{y} + r) * target.width + x) * target.channels;
    for (int64_t b = 0; b < bytes; b += 64) __builtin_prefetch(row + b, 1, 3);
    __builtin_prefetch(row + bytes - 1, 1, 3);
  }
}

}  // namespace

ReconstructionPipeline::ReconstructionPipeline(int workers, std::span<const MemoryRegion> prefault)
    : prefault_(prefault.begin(), prefault.end()) {
  workers = std::max(workers, 1);
  // Room for the reader to run well ahead, so that it seldom waits for a slot, and for a
  // sleeping worker's batch.
  const size_t slots = static_cast<size_t>(std::max(kWakeBatch * 4, 8 * workers));
  slots_.resize(slots);
  slotDone_ = std::make_unique<std::atomic<int>[]>(slots);
  for (size_t s = 0; s < slots; ++s) slotDone_[s].store(0);
  team_.reserve(static_cast<size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    try {
      team_.emplace_back([this, w] { work(w == 0); });
    } catch (const std::system_error&) {
      break;  // fewer threads; with none the caller reconstructs itself
    }
  }
}

ReconstructionPipeline::~ReconstructionPipeline() { finish(); }

std::atomic<int>* ReconstructionPipeline::newPlane() {
  planeStored_.emplace_back(0);
  return &planeStored_.back();
}

SuperblockJob& ReconstructionPipeline::nextJob() {
  const int slots = static_cast<int>(slots_.size());
  const size_t slot = static_cast<size_t>(produced_ % slots);
  // The job that used the slot before is done. A reader that has to sleep for it sleeps on
  // until a batch of slots is free, rather than waking for every superblock stored.
  const int previous = produced_ - slots;
  auto done = [&](int job) {
    return job < 0 || slotDone_[static_cast<size_t>(job % slots)].load() > job;
  };
  if (!done(previous)) {
    // Workers that lost their cores on a busy machine would hold the reader up for whole time
    // slices: it reconstructs the jobs none has taken yet rather than wait for them.
    while (!done(previous) && helpOnce()) continue;
    for (int spins = 1; spins <= kWorkerSpins && !done(previous); ++spins) progressPause(spins);
    stored_.waitUntil([&] { return done(previous) && done(previous + kWakeBatch); });
  }
  SuperblockJob& job = slots_[slot];
  job.blocks.clear();
  job.coefficientCount = 0;
  return job;
}

void ReconstructionPipeline::publish() { published_.advance(++produced_); }

bool ReconstructionPipeline::helpOnce() {
  const int slots = static_cast<int>(slots_.size());
  int number = nextClaim_.load();
  for (;;) {
    if (number >= produced_) return false;
    // One that must wait for earlier stores is left to the workers: those may be asleep until
    // more is published, which the reader would then never do.
    const SuperblockJob& job = slots_[static_cast<size_t>(number % slots)];
    if (job.inOrder && job.planeStored->load() < job.indexInPlane) return false;
    if (nextClaim_.compare_exchange_weak(number, number + 1)) break;
  }
  if (readerCoefficients_.empty()) {
    readerCoefficients_.assign(SuperblockJob::kCoefficients, 0);
    readerSamples_.assign(SuperblockJob::kCoefficients, 0);
  }
  run(number, readerCoefficients_.data(), readerSamples_.data());
  return true;
}

void ReconstructionPipeline::finish() {
  if (team_.empty()) return;
  end_.store(produced_);
  published_.advance(INT32_MAX);
  // The jobs still untaken are done here too, beside the workers.
  while (helpOnce()) continue;
  team_.clear();  // joins
}

void ReconstructionPipeline::abandon() {
  abandoned_.store(true);
  finish();
}

void ReconstructionPipeline::work(bool prefaults) {
  if (prefaults) prefaultRegions(prefault_);
  std::vector<int32_t> coefficients(SuperblockJob::kCoefficients, 0);
  std::vector<int32_t> samples(SuperblockJob::kCoefficients, 0);
  int number = nextClaim_.load();
  for (;;) {
    // A worker that has caught up sleeps until a batch is there, not for every superblock:
    // each wake-up costs the reader a system call and the worker a trip through the
    // scheduler. It takes a job only once the job is published, so that a sleeping worker,
    // which may wake milliseconds late on a busy machine, holds none the reader could do.
    for (int spins = 1; spins <= kWorkerSpins && published_.value() <= number; ++spins)
      progressPause(spins);
    published_.waitFor(number + 1, number + kWakeBatch);
    if (number >= end_.load()) return;
    if (!nextClaim_.compare_exchange_weak(number, number + 1)) continue;
    run(number, coefficients.data(), samples.data());
    number = nextClaim_.load();
  }
}

void ReconstructionPipeline::run(int number, int32_t* coefficients, int32_t* samples) {
  const size_t slot = static_cast<size_t>(number % static_cast<int>(slots_.size()));
  const SuperblockJob& job = slots_[slot];
  if (job.inOrder) {
    stored_.waitUntil([&] { return job.planeStored->load() >= job.indexInPlane; },
                      kProgressSpins);
  }
  if (!abandoned_.load(std::memory_order_relaxed)) reconstruct(job, coefficients, samples);
  job.planeStored->fetch_add(1);
  slotDone_[slot].store(number + 1);
  stored_.notify();
}

// As the fast plane decoder does it: the coefficients into a block that is zero elsewhere,
// the inverse transform over the rows and columns they reach, the store, and the block made
// zero again.
void ReconstructionPipeline::reconstruct(const SuperblockJob& job, int32_t* coefficients,
                                         int32_t* samples) {
  const BlockAccessKernels& kernels = blockAccessKernels();
  for (const BlockJob& block : job.blocks) {
    // The rows the block goes to were last touched long ago: fetched while it is transformed.
    prefetchRows(job.target, block.x, block.y, block.size);
    const uint16_t* positions = job.positions.data() + block.first;
    const int32_t* values = job.values.data() + block.first;
    int lastRow = 0;
    int lastColumn = 0;
    for (int i = 0; i < block.count; ++i) {
      const int raster = positions[i];
      coefficients[raster] = values[i];
      lastRow = std::max(lastRow, raster / block.size);
      lastColumn = std::max(lastColumn, raster % block.size);
    }
    inverseDct(block.size, coefficients, samples, lastRow + 1, lastColumn + 1);
    for (int i = 0; i < block.count; ++i) coefficients[positions[i]] = 0;
    storeFast(job.target, block.x, block.y, block.size, samples, kernels);
  }
}

}  // namespace tav
