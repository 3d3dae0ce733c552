#include "support/test_tls.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace vantor::test {
namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;
using BioPtr = std::unique_ptr<BIO, Deleter>;

std::string opensslError(const std::string& what) {
  std::string text = what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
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
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `subject`'s public key, signed by `issuerKey`; with no
// issuer it signs itself.
CertPtr makeCert(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer,
                 EVP_PKEY* issuerKey, int days, bool isCa, const std::string& altNames) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  // A random serial: two CAs made in one run must not look like one.
  unsigned char serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) return nullptr;
  serialBytes[0] &= 0x7f;
  BIGNUM* serialBn = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
  if (serialBn == nullptr) return nullptr;
  BN_to_ASN1_INTEGER(serialBn, X509_get_serialNumber(cert.get()));
  BN_free(serialBn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
  if (X509_set_pubkey(cert.get(), subjectKey) != 1) return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  bool ok = true;
  if (isCa) {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && addExtension(cert.get(), signer, NID_key_usage,
                            "critical,digitalSignature,keyEncipherment");
    ok = ok && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!altNames.empty())
      ok = ok && addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  if (!ok) return nullptr;
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

TestTls makeTestTls(const std::string& dir, const TestTlsOptions& options) {
  TestTls out;
  KeyPtr caKey(EVP_EC_gen("P-256"));
  KeyPtr serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) {
    out.error = opensslError("key generation failed");
    return out;
  }
  CertPtr ca = makeCert(caKey.get(), options.caName, nullptr, caKey.get(), options.validDays,
                        true, "");
  if (!ca) {
    out.error = opensslError("CA certificate failed");
    return out;
  }
  std::string altNames;
  for (const auto& dns : options.dnsNames) altNames += (altNames.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : options.ipAddresses) altNames += (altNames.empty() ? "" : ",") + ("IP:" + ip);
  std::string commonName =
      !options.dnsNames.empty() ? options.dnsNames.front()
                                : (!options.ipAddresses.empty() ? options.ipAddresses.front() : "server");
  CertPtr server = makeCert(serverKey.get(), commonName, ca.get(), caKey.get(), options.validDays,
                            false, altNames);
  if (!server) {
    out.error = opensslError("server certificate failed");
    return out;
  }

  out.caCert = dir + "/ca.pem";
  out.caKey = dir + "/ca.key";
  out.serverCert = dir + "/server.pem";
  out.serverKey = dir + "/server.key";
  out.serverPem = dir + "/server-with-key.pem";
  const std::string serverCertText = certPem(server.get());
  const std::string serverKeyText = keyPem(serverKey.get());
  if (!writeFile(out.caCert, certPem(ca.get())) || !writeFile(out.caKey, keyPem(caKey.get())) ||
      !writeFile(out.serverCert, serverCertText) || !writeFile(out.serverKey, serverKeyText) ||
      !writeFile(out.serverPem, serverCertText + serverKeyText)) {
    out.error = "cannot write the certificate files into " + dir;
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace vantor::test
