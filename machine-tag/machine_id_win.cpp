#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "machine_id.h"

namespace machine_tag {
namespace {

std::expected<std::wstring, std::string> machine_guid() {
  wchar_t value[128];
  DWORD size = sizeof value;
  const LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                  RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
  if (rc != ERROR_SUCCESS) {
    return std::unexpected("cannot read the registry value MachineGuid (error " + std::to_string(rc) + ")");
  }
  return std::wstring(value);
}

}  // namespace

std::expected<std::string, std::string> hardware_id() {
  const auto guid = machine_guid();
  if (!guid) return std::unexpected(guid.error());
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) {
    return std::unexpected("cannot open the HMAC-SHA-256 provider");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::uint8_t digest[32];
  NTSTATUS status = BCryptCreateHash(alg, &hash, nullptr, 0, const_cast<std::uint8_t*>(application_key.data()),
                                     static_cast<ULONG>(application_key.size()), 0);
  if (status == 0) {
    status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(guid->data())),
                            static_cast<ULONG>(guid->size() * sizeof(wchar_t)), 0);
  }
  if (status == 0) status = BCryptFinishHash(hash, digest, sizeof digest, 0);
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (status != 0) return std::unexpected("cannot hash the machine identity");
  return to_hex(digest, 16);
}

}  // namespace machine_tag
