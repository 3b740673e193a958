// One-time start of NSPR and NSS for the frame encryption. Safe to call from
// any thread, any number of times.
#ifndef CRYPTO_NSS_UTIL_H_
#define CRYPTO_NSS_UTIL_H_

namespace crypto {

void EnsureNSPRInit();

// Starts NSS without a database and loads its built-in root-certificate
// module. False when NSS could not be started: then every key import fails,
// and so does the stream that asked for it, instead of the whole process.
bool EnsureNSSInit();

namespace internal {
// Makes the next EnsureNSSInit in this process behave as if NSS failed to
// start, for tests of the failure path. Call before anything starts NSS.
void FailNSSInitForTesting();
}  // namespace internal

}  // namespace crypto

#endif  // CRYPTO_NSS_UTIL_H_
