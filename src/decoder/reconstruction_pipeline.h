// SPDX-License-Identifier: Apache-2.0
// The decoder's reconstruction on other threads: the entropy decoder fills one superblock's
// blocks (positions, sizes, dequantised coefficients) into a slot of a bounded ring and goes
// on; the workers run the inverse transforms and the stores. Threads wait on
// common/progress.h alone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "common/page_faulting.h"
#include "common/parallel.h"
#include "common/progress.h"
#include "format/sample_view.h"

namespace tav {

// A block as the workers see it: a coded block's dequantised coefficients, or for a repeat a
// copy of those of the last coded block of its size, which the inverse transform makes again
// into the very reconstruction the repeat writes.
struct BlockJob {
  int x, y;
  int size;
  int first;  // its coefficients: first .. first + count - 1 of the superblock's lists
  int count;
};

// One superblock of one plane.
struct SuperblockJob {
  SampleView target;
  // Blocks past the right edge of a separate plane wrap into the rows below, over blocks of
  // earlier columns and of the same column: such a superblock is stored only once every
  // earlier superblock of its plane is, so that the later store wins as in stream order.
  bool inOrder = false;
  int indexInPlane = 0;
  std::atomic<int>* planeStored = nullptr;  // superblocks of its plane stored so far
  std::vector<BlockJob> blocks;
  // Raster index and dequantised value of every coefficient read, block after block: at most
  // one per sample of the superblock, since blocks do not overlap and a block's positions
  // rise.
  std::vector<uint16_t> positions = std::vector<uint16_t>(kCoefficients);
  std::vector<int32_t> values = std::vector<int32_t>(kCoefficients);
  int coefficientCount = 0;

  static constexpr int kCoefficients = 64 * 64;
};

class ReconstructionPipeline {
 public:
  // Superblocks a sleeping worker waits to see published before it wakes.
  static constexpr int kWakeBatch = 8;
  // Spins of a wait for the next superblock or a free slot before it sleeps, as
  // common/progress.h's: 2^16 left the waiting workers on cores that the reader and the page
  // faults of the other workers needed on a busy machine.
  static constexpr int kWorkerSpins = kProgressSpins;

  // `workers` threads reconstruct (at least 1). The first prefaults the regions before it
  // takes a job, so that the reader's first touches there do not fault.
  explicit ReconstructionPipeline(int workers, std::span<const MemoryRegion> prefault = {});
  // Ends the workers after the jobs published so far.
  ~ReconstructionPipeline();
  ReconstructionPipeline(const ReconstructionPipeline&) = delete;
  ReconstructionPipeline& operator=(const ReconstructionPipeline&) = delete;

  // The counter of a new plane's stored superblocks, kept for the pipeline's life.
  std::atomic<int>* newPlane();
  // The slot of the next job, once its previous job is done; cleared.
  SuperblockJob& nextJob();
  // Hands the job nextJob() gave to the workers.
  void publish();
  // Waits for every published job, then ends the workers.
  void finish();
  // The same after damage: the jobs not yet begun are left undone.
  void abandon();
  int workers() const { return static_cast<int>(team_.size()); }

 private:
  void work(bool prefaults);
  // Job `number`, taken: reconstructed (unless abandoned), then marked done.
  void run(int number, int32_t* coefficients, int32_t* samples);
  // The reader takes the oldest published job no worker has taken and runs it; false if none.
  bool helpOnce();
  void reconstruct(const SuperblockJob& job, int32_t* coefficients, int32_t* samples);

  std::vector<SuperblockJob> slots_;
  std::unique_ptr<std::atomic<int>[]> slotDone_;  // per slot: the job number done there + 1
  std::deque<std::atomic<int>> planeStored_;
  int produced_ = 0;                  // jobs published, the producer's own count
  Progress published_;                // the same for the workers
  std::atomic<int> end_{INT32_MAX};   // the number of jobs, once the producer is through
  std::atomic<int> nextClaim_{0};     // the next job to take, by a worker or the reader
  std::vector<int32_t> readerCoefficients_;  // the reader's buffers for the jobs it takes
  std::vector<int32_t> readerSamples_;
  std::atomic<bool> abandoned_{false};
  ProgressSignal stored_;             // a slot freed or a superblock stored
  std::vector<MemoryRegion> prefault_;
  std::vector<WorkerThread> team_;
};

}  // namespace tav
