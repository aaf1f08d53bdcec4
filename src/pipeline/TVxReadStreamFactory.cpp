// The thread stages of the two builders. Kept apart from the rest of the factory: the thread
// layer's platform header and the RIFF layer's platform header cannot share a translation unit.
#include "pipeline/TVxWaveStreamFactory.h"
#include "threads/TVxThreadStream.h"

namespace fonora {

std::unique_ptr<TVxStream> TVxReadStreamFactory::CreateThreadStream(TVxStream* Stream,
                                                                    int32_t Bytes) {
  return TVxThreadStream::CreateReader(Stream, Bytes);
}

std::unique_ptr<TVxStream> TVxWriteStreamFactory::CreateThreadStream(TVxStream* Stream,
                                                                     int32_t Bytes) {
  return TVxThreadStream::CreateWriter(Stream, Bytes);
}

}  // namespace fonora
