#pragma once
// The matrix library's working buffers of the calling thread. MKL keeps, per thread, the buffers its
// products packed their operands into, one per shape it met, for the thread's life. A pipeline's stages
// multiply matrices of their own shapes, so a thread would carry every earlier stage's buffers into the
// next one: about 2 MB a thread in a default pipeline, sixteen with eight threads sharing it.

namespace quorvel::nn {

// Gives the calling thread's buffers back to the system; the next product allocates what it needs. Other
// threads' buffers are untouched. Does nothing where LibTorch carries no MKL.
void release_maths_buffers();

// Whether release_maths_buffers acts in this build.
bool maths_buffers_releasable();

}  // namespace quorvel::nn
