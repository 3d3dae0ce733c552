/*
 * Builds a two-level certificate chain in memory with OpenSSL and, on request, writes it out as
 * PEM files. MakeServerChain turns the names into an alternative-name list, makes two P-256 keys,
 * then has makeCert produce the self-signed CA first, because the server certificate is signed
 * with the CA's key and takes its issuer name and key identifier from it. WriteServerChain stores
 * both certificates and the server key; the CA key stays in the returned Chain and is not written.
 * Failures travel as text in the result's error field rather than as exceptions.
 */
#include "tools/pki/test_pki.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vantor::pki {
namespace {

// One deleter for the three OpenSSL types; overload resolution picks the matching free function,
// so early returns release whatever was made so far.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

std::string sslError(const std::string& what) {
  std::string text = what;
  // Takes the oldest queued error, usually the root cause; the rest of the queue is then cleared
  // so that a later failure does not report a stale one.
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates that values such as "hash" and "keyid:always" are
  // computed from.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key`, signed by `issuerKey` (self-signed without an
// issuer). A CA when `altNames` is empty, a server certificate otherwise.
Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
              int days, const std::string& altNames) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Random serials: two CAs made in one run must never look alike.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // With the top bit cleared, the serial fits in 16 bytes as a positive DER integer, without an
  // extra leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (bn == nullptr) return nullptr;
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back tolerates a peer whose clock runs slightly behind. The end counts from
  // now, so 2 days give 172800 seconds ahead and a window of 49 hours.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                             0);
  // A self-signed certificate is its own signer, so its subject name must be set before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (altNames.empty()) {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Copies the issuer's subject key identifier and fails if there is none, which is why the CA
    // branch adds one.
    ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    ok = ok && addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Either argument may be null, which leaves that part out. The key is written without encryption,
// as no cipher or passphrase is given.
std::string pemOf(X509* cert, EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (cert != nullptr) PEM_write_bio_X509(bio.get(), cert);
  if (key != nullptr) PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The data pointer refers to the BIO's own buffer, so the text is copied before the BIO is freed
  // on return.
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

Chain MakeServerChain(const std::string& caName, const std::vector<std::string>& names, int days) {
  Chain out;
  std::string altNames;
  for (const auto& name : names) {
    in_addr probe{};
    const bool isIp = inet_pton(AF_INET, name.c_str(), &probe) == 1;
    altNames += (altNames.empty() ? "" : ",") + std::string(isIp ? "IP:" : "DNS:") + name;
  }
  // An empty list would make makeCert issue a second CA instead of a server certificate, and
  // names.front() below needs at least one entry.
  if (altNames.empty()) {
    out.error = "no names for the server certificate";
    return out;
  }
  Key caKey(EVP_EC_gen("P-256"));
  Key key(EVP_EC_gen("P-256"));
  if (!caKey || !key) {
    out.error = sslError("key generation failed");
    return out;
  }
  Cert ca = makeCert(caKey.get(), caName, nullptr, caKey.get(), days, "");
  if (!ca) {
    out.error = sslError("CA certificate failed");
    return out;
  }
  Cert cert = makeCert(key.get(), names.front(), ca.get(), caKey.get(), days, altNames);
  if (!cert) {
    out.error = sslError("server certificate failed");
    return out;
  }
  out.caCertPem = pemOf(ca.get(), nullptr);
  out.caKeyPem = pemOf(nullptr, caKey.get());
  out.certPem = pemOf(cert.get(), nullptr);
  out.keyPem = pemOf(nullptr, key.get());
  return out;
}

bool WritePemFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // A write may take just part of the text, so the loop resumes at the first unwritten byte; an
    // error or a zero count ends it and leaves done short.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The close comes first in the condition so that the descriptor is released even after a short
  // write.
  return ::close(fd) == 0 && done == text.size();
}

ChainFiles WriteServerChain(const std::string& dir, const ChainOptions& options) {
  ChainFiles files;
  const Chain chain = MakeServerChain(options.caName, options.names, options.days);
  if (!chain.ok()) {
    files.error = chain.error;
    return files;
  }
  files.caFile = dir + "/" + options.caStem + ".pem";
  files.certFile = dir + "/" + options.stem + ".pem";
  files.keyFile = dir + "/" + options.stem + ".key";
  // Stops at the first file that fails; files already written stay in place and the paths stay
  // filled in, so callers must check ok().
  if (!WritePemFile(files.caFile, chain.caCertPem, 0644) ||
      !WritePemFile(files.certFile, chain.certPem, 0644) ||
      !WritePemFile(files.keyFile, chain.keyPem, 0600))
    files.error = "cannot write the certificate files into " + dir;
  return files;
}

}  // namespace vantor::pki
