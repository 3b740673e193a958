/*
 * Judges a certificate chain with OpenSSL against the system's authorities and grades what is
 * wrong with it. Trust::create parses the DER chain; evaluate builds a new store and context, lets
 * CollectFailure gather failures as (depth, error) pairs, removes those the exceptions lift and
 * grades the rest. copyExceptions returns the pairs from before the lifting, so setting them and
 * evaluating again leaves only new failures. The store path is shared by the whole process under a
 * mutex, while a Trust object has no lock of its own.
 */
#include "platform/security/trust.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <mutex>

namespace platform {
namespace {

std::mutex g_store_mutex;
std::string g_store_path = "/etc/ssl/certs";

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

// Failures a person could knowingly accept for a receiver on the local
// network: an authority nobody vouches for (self-signed or unknown issuer) or
// a validity period that does not cover the verification date. Anything else
// (a bad signature, a malformed extension) is fatal.
bool IsRecoverable(int error) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return true;
    default:
      return false;
  }
}

// Runs for each evaluation, so a changed store path takes effect at the next one. The path is a
// copy, which keeps the mutex free during file access. Null means the store could not be
// allocated; a missing path gives an empty store instead.
std::unique_ptr<X509_STORE, StoreDeleter> MakeSystemStore() {
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  if (!store) return nullptr;
  const std::string path = systemTrustStorePath();
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    // A missing or unreadable store simply trusts nobody.
    if (S_ISDIR(info.st_mode)) {
      X509_STORE_load_path(store.get(), path.c_str());
    } else {
      X509_STORE_load_file(store.get(), path.c_str());
    }
    // An empty or partly unreadable store leaves errors on this thread's
    // queue, where a TLS step on the same thread would take them for its own.
    ERR_clear_error();
  }
  return store;
}

// OpenSSL also calls this for certificates that pass, with ok set. Slot 0 holds the set that
// evaluate put there. Because 1 is returned even for failures, X509_verify_cert can report success
// for a bad chain, so evaluate must go by the set.
int CollectFailure(int ok, X509_STORE_CTX* ctx) {
  if (!ok) {
    auto* failures = static_cast<std::set<std::pair<int, int>>*>(
        X509_STORE_CTX_get_ex_data(ctx, 0));
    failures->insert({X509_STORE_CTX_get_error_depth(ctx), X509_STORE_CTX_get_error(ctx)});
  }
  // Keep going: the evaluation reports every failure, not just the first.
  return 1;
}

}  // namespace

void setSystemTrustStorePath(std::string path) {
  std::lock_guard<std::mutex> lock(g_store_mutex);
  g_store_path = std::move(path);
}

std::string systemTrustStorePath() {
  std::lock_guard<std::mutex> lock(g_store_mutex);
  return g_store_path;
}

struct Trust::Certificates {
  X509Ptr leaf;
  // Owns the certificates after the leaf; they are freed together with the stack.
  STACK_OF(X509)* rest = nullptr;
  ~Certificates() { sk_X509_pop_free(rest, X509_free); }
};

std::shared_ptr<Trust> Trust::create(std::vector<std::vector<uint8_t>> chain) {
  if (chain.empty()) return nullptr;
  auto certificates = std::make_unique<Certificates>();
  certificates->rest = sk_X509_new_null();
  if (!certificates->rest) return nullptr;
  for (size_t i = 0; i < chain.size(); ++i) {
    const auto& der = chain[i];
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509 moves p past what it parsed. One extra byte after the certificate leaves p one
    // short of the end, and the chain is refused.
    if (!cert || p != der.data() + der.size()) return nullptr;
    if (i == 0) {
      certificates->leaf = std::move(cert);
    } else if (sk_X509_push(certificates->rest, cert.get()) > 0) {
      // The stack stores the bare pointer, so ownership is given up only after a successful push;
      // releasing earlier would leak on failure, and not releasing would free the certificate
      // twice.
      cert.release();
    } else {
      return nullptr;
    }
  }
  return std::shared_ptr<Trust>(new Trust(std::move(chain), std::move(certificates)));
}

Trust::Trust(std::vector<std::vector<uint8_t>> chain, std::unique_ptr<Certificates> certificates)
    : chain_der_(std::move(chain)), certificates_(std::move(certificates)) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Element 0 exists because create refuses an empty chain.
  if (EVP_Digest(chain_der_[0].data(), chain_der_[0].size(), digest, &length, EVP_sha256(),
                 nullptr)) {
    leaf_fingerprint_.assign(digest, digest + length);
  }
}

Trust::~Trust() = default;

bool Trust::evaluate(TrustResult* result) {
  auto store = MakeSystemStore();
  std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return false;
  // The context borrows the store, the leaf and the stack without copying them. It is declared
  // after the store and so is freed before it.
  if (!X509_STORE_CTX_init(ctx.get(), store.get(), certificates_->leaf.get(),
                           certificates_->rest)) {
    return false;
  }
  std::set<std::pair<int, int>> found;
  X509_STORE_CTX_set_ex_data(ctx.get(), 0, &found);
  X509_STORE_CTX_set_verify_cb(ctx.get(), CollectFailure);
  if (verify_date_) {
    X509_STORE_CTX_set_time(ctx.get(), 0,
                            std::chrono::system_clock::to_time_t(*verify_date_));
  }
  const int verified = X509_verify_cert(ctx.get());
  // The evaluation could not run; last_found_ and last_failures_ still describe the previous one.
  if (verified < 0) return false;
  if (verified == 0 && found.empty()) {
    // Rejected without the callback seeing a failure: record the context's.
    found.insert({X509_STORE_CTX_get_error_depth(ctx.get()), X509_STORE_CTX_get_error(ctx.get())});
  }

  // Saved before anything is erased. Otherwise exceptions copied after a kProceed would be empty,
  // and setting them would withdraw what had been accepted.
  last_found_ = TrustExceptions{leaf_fingerprint_, found};
  bool lifted = false;
  if (exceptions_.leafFingerprint == leaf_fingerprint_) {
    // With self-signed and expired found at depth 0 and only self-signed excepted, expired remains
    // and the result is recoverable. With self-signed alone, nothing remains and lifted makes it
    // kProceed rather than kUnspecified.
    for (const auto& failure : exceptions_.failures) lifted |= found.erase(failure) > 0;
  }
  last_failures_ = found;

  if (found.empty()) {
    *result = lifted ? TrustResult::kProceed : TrustResult::kUnspecified;
    return true;
  }
  // One failure outside the recoverable list decides the result, whatever else was found.
  for (const auto& failure : found) {
    if (!IsRecoverable(failure.second)) {
      *result = TrustResult::kFatalTrustFailure;
      return true;
    }
  }
  *result = TrustResult::kRecoverableTrustFailure;
  return true;
}

TrustExceptions Trust::copyExceptions() const { return last_found_; }

void Trust::setExceptions(TrustExceptions exceptions) { exceptions_ = std::move(exceptions); }

bool Trust::setVerifyDate(std::chrono::system_clock::time_point date) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch());
  // Refuses dates a second or more before the 1970 epoch and keeps the earlier date. An accepted
  // date stays in force for later evaluations.
  if (seconds.count() < 0) return false;
  verify_date_ = date;
  return true;
}

}  // namespace platform
