/*
 * Starts NSPR and then NSS, without a certificate database, on the first call that needs them. The
 * work is done in the constructors of two lazily made objects that are never destroyed, so the
 * outcome of the first NSS start is kept and later calls only read it. A successful start also
 * loads the root certificates module and restricts MD5.
 */
#include "crypto/nss_util.h"

#include <nss.h>
#include <nspr.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secmod.h>
#include <secoid.h>

#include <atomic>
#include <string>

#include "base/lazy_instance.h"
#include "base/logging.h"
#include "base/strings/stringprintf.h"

namespace crypto {

namespace {

// Read only while NSS starts, so it must be set before the first EnsureNSSInit call.
std::atomic<bool> g_fail_nss_init_for_testing{false};

// NSPR keeps the last error per thread, so call this on the thread that failed, before another
// call replaces the error.
std::string GetNSSErrorMessage() {
  const PRInt32 length = PR_GetErrorTextLength();
  if (length > 0) {
    // The extra byte takes the terminating NUL that PR_GetErrorText copies; the resize drops it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const PRInt32 copied = PR_GetErrorText(&text[0]);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
  }
  return base::StringPrintf("NSS error code: %d", PR_GetError());
}

class NSPRInitSingleton {
 public:
  NSPRInitSingleton() { PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 0); }
};

base::LazyInstance<NSPRInitSingleton>::Leaky g_nspr_singleton = LAZY_INSTANCE_INITIALIZER;

class NSSInitSingleton {
 public:
  NSSInitSingleton() {
    EnsureNSPRInit();
    if (!NSS_VersionCheck("3.14.3")) {
      LOG(FATAL) << "NSS_VersionCheck(\"3.14.3\") failed. NSS >= 3.14.3 is required. Please upgrade to "
                    "the latest NSS, and if you still get this error, contact your distribution "
                    "maintainer.";
    }
    const bool forced_failure = g_fail_nss_init_for_testing.load();
    // A forced failure skips NSS_NoDB_Init altogether, so the error logged below is then just what
    // the thread last held.
    if (forced_failure || NSS_NoDB_Init(nullptr) != SECSuccess) {
      // A failed start is reported to each caller (the stream then fails to
      // initialise) rather than ending the process.
      LOG(ERROR) << "Error initializing NSS without a persistent database: " << GetNSSErrorMessage();
      LOG(ERROR) << "nss_error=" << PR_GetError() << ", os_error=" << PR_GetOSError();
      return;
    }
    // Set before the roots are loaded: a missing module is logged, but NSS still counts as
    // started.
    initialized_ = true;
    LoadRootCertsModule();
    // MD5 must not vouch for certificate signatures.
    NSS_SetAlgorithmPolicy(SEC_OID_MD5, 0, NSS_USE_ALG_IN_CERT_SIGNATURE);
    // The digest and the combined signature algorithm have separate policies, so the bit is
    // cleared in both.
    NSS_SetAlgorithmPolicy(SEC_OID_PKCS1_MD5_WITH_RSA_ENCRYPTION, 0, NSS_USE_ALG_IN_CERT_SIGNATURE);
  }

  bool initialized() const { return initialized_; }

 private:
  void LoadRootCertsModule() {
    static const char kModuleName[] = "Root Certs";
    const std::string spec =
        base::StringPrintf("name=\"%s\" library=\"%s\" %s", kModuleName, "libnssckbi.so", "");
    SECMODModule* module = SECMOD_LoadUserModule(const_cast<char*>(spec.c_str()), nullptr, PR_FALSE);
    if (!module) {
      LOG(ERROR) << "Error loading " << kModuleName << " module into NSS: " << GetNSSErrorMessage();
      return;
    }
    // A module can come back without being loaded; the reference must then be released.
    if (!module->loaded) {
      LOG(ERROR) << "After loading " << kModuleName << ", loaded==false: " << GetNSSErrorMessage();
      SECMOD_DestroyModule(module);
      return;
    }
    // Kept for the life of the process.
    root_ = module;
  }

  bool initialized_ = false;
  SECMODModule* root_ = nullptr;
};

base::LazyInstance<NSSInitSingleton>::Leaky g_nss_singleton = LAZY_INSTANCE_INITIALIZER;

}  // namespace

void EnsureNSPRInit() { g_nspr_singleton.Get(); }

bool EnsureNSSInit() { return g_nss_singleton.Get().initialized(); }

namespace internal {
void FailNSSInitForTesting() { g_fail_nss_init_for_testing.store(true); }
}  // namespace internal

}  // namespace crypto
