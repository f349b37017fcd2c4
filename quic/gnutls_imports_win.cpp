// GnuTLS's header declares its allocator pointers (gnutls_free and friends) as DLL imports on
// Windows, so every use reads them through an `__imp_` pointer. A static link has no import
// table to supply those pointers: they are defined here, once, pointing at the variables.
// No GnuTLS header here: it would declare the same names differently.
#define TRELLIVO_GNUTLS_IMPORT(name)                    \
  extern void* trellivo_gnutls_##name __asm__(#name); \
  void* __imp_##name = &trellivo_gnutls_##name;

extern "C" {
TRELLIVO_GNUTLS_IMPORT(gnutls_malloc)
TRELLIVO_GNUTLS_IMPORT(gnutls_realloc)
TRELLIVO_GNUTLS_IMPORT(gnutls_calloc)
TRELLIVO_GNUTLS_IMPORT(gnutls_free)
TRELLIVO_GNUTLS_IMPORT(gnutls_strdup)
}
