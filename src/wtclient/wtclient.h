/*
 * libwtclient: the conveyor controller's OPC client behind the eleven entry points the station binds
 * by name (dlopen from the host executable's folder, dlsym of each undecorated name below).
 *
 * Behind the calls the library speaks OPC UA binary over TCP: a secure channel, a session, reads and
 * writes of the Value attribute.
 *
 *  - Security (WTSetSecurity, before ConnectOPC): the policies Basic256Sha256 and
 *    Aes128_Sha256_RsaOaep in the modes Sign and SignAndEncrypt, and None only when the settings
 *    name it. Without a policy or mode set, ConnectOPC asks the server for its endpoints and takes
 *    the most secure one it offers of those this library speaks: SignAndEncrypt before Sign, then
 *    Basic256Sha256 before Aes128_Sha256_RsaOaep, then the server's own security level. The
 *    deprecated Basic128Rsa15 and Basic256 are refused.
 *  - Login: the settings' user and password (the password encrypted with the server's key as the
 *    endpoint's user token policy says, never sent where it would travel in the clear), or anonymous
 *    when no user is set.
 *  - Certificates: the PKI folder (own/certs, own/private, trusted/certs, rejected/certs). The
 *    station's own certificate is made there on the first secured connection. A session is opened
 *    only with a server whose certificate is in trusted/certs; an unknown one is copied to
 *    rejected/certs and ConnectOPC fails with WT_CAUSE_UNTRUSTED.
 *  - WTGetLastError tells why the calling thread's last ConnectOPC failed. No text of the library,
 *    traced or returned, ever holds the password.
 *
 *  - Server name: "opc.tcp://host[:port][/path]" (port 4840 when omitted). An optional
 *    "#<node id>" after it names the folder whose variables NumberOfOPCItems/GetOPCItemName list;
 *    without it they list the server's own variables found under the Objects folder.
 *  - Item names are node ids: "ns=2;s=Asuan.Ready", "ns=2;i=1001", "ns=2;g=<guid>", "ns=2;b=<base64>".
 *  - Texts are single-byte, zero-terminated, ISO-8859-1 (each character is the low byte of its code);
 *    the library converts them to and from the UTF-8 of the wire. A character the server sends that
 *    has no single-byte form arrives as '?'.
 *  - Handles are small positive integers. A failed ConnectOPC, AddOPCGroup or AddOPCItem returns -1;
 *    the other calls return WT_OK or one of the negative WT_E_* codes.
 *  - Every wait for the server is bounded: 5000 ms by default, or the value of the environment
 *    variable WTCLIENT_TIMEOUT_MS (100 to 120000) read when a connection is opened. A server that
 *    answers with garbage, too much, too little or nothing gives an error result.
 *  - WTCLIENT_TRACE=1 in the environment writes a line to stderr for every failure.
 *  - All calls are thread-safe; calls on one connection are serialised.
 *
 * The OPC DA arguments that have no meaning here are accepted and left alone: the machine name (the
 * host is part of the URL), ConnectOPC's buffering flag, AddOPCGroup's update rate and dead band
 * (every read goes to the server) and WriteOPCItem's flags (writes are always synchronous).
 * WriteOPCItem converts the variant to the type the item holds on the server (a text "1" to an
 * Int16 item is written as the Int16 1); a value that does not convert or fit gives WT_E_TYPE and
 * nothing is written. Booleans become 1 and 0.
 */
#ifndef WTCLIENT_H
#define WTCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WTCLIENT_BUILD)
#define WT_API __attribute__((visibility("default")))
#else
#define WT_API
#endif

/* Results. */
#define WT_OK            0
#define WT_FAIL         (-1)  /* failed handle-returning call */
#define WT_E_ARG        (-2)  /* null pointer, bad size, malformed item or server name */
#define WT_E_HANDLE     (-3)  /* unknown connection, group or item handle */
#define WT_E_CONNECTION (-4)  /* connection refused, lost or closed by the server */
#define WT_E_TIMEOUT    (-5)  /* the server did not answer in time */
#define WT_E_PROTOCOL   (-6)  /* malformed, oversized or unexpected answer */
#define WT_E_STATUS     (-7)  /* the server answered with a bad status (unknown node, refused write...) */
#define WT_E_TYPE       (-8)  /* the value has a type this library does not map, or cannot be converted */
#define WT_E_TRUNCATED  (-9)  /* GetOPCItemName: the name was cut to fit the buffer */
#define WT_E_TOO_BIG    (-10) /* a value or request does not fit (string longer than the variant holds) */

/* Why a ConnectOPC failed (WTGetLastError). */
#define WT_CAUSE_NONE         0
#define WT_CAUSE_UNREACHABLE  1  /* no answer: unknown host, connection refused or lost, time-out */
#define WT_CAUSE_UNTRUSTED    2  /* the server's certificate is not in trusted/certs (it is now in rejected/certs) */
#define WT_CAUSE_CERT_REFUSED 3  /* the server refused the station's certificate (not trusted there yet) */
#define WT_CAUSE_LOGIN        4  /* user name or password refused, or an anonymous login refused */
#define WT_CAUSE_NOT_OFFERED  5  /* the security policy, mode or login the settings ask for is not offered */
#define WT_CAUSE_SETTINGS     6  /* the security settings or the PKI folder cannot be used */
#define WT_CAUSE_PROTOCOL     7  /* the server answered what an OPC UA server should not, or failed a security check */

/* OPC DA quality values written by ReadOPCItem. */
#define WT_QUALITY_BAD       0x00
#define WT_QUALITY_UNCERTAIN 0x40
#define WT_QUALITY_GOOD      0xC0

/* Variant kinds: the OLE VARTYPE numbers of the kinds this library uses. */
#define WT_VT_EMPTY 0
#define WT_VT_I2    2   /* intVal  (Int16) */
#define WT_VT_I4    3   /* intVal  (Int32) */
#define WT_VT_R4    4   /* dblVal  (Float) */
#define WT_VT_R8    5   /* dblVal  (Double) */
#define WT_VT_DATE  7   /* dblVal  (days since 1899-12-30, local time) */
#define WT_VT_BSTR  8   /* strVal  (String, LocalizedText text, QualifiedName name) */
#define WT_VT_BOOL  11  /* boolVal (0 or 1) */
#define WT_VT_I1    16  /* intVal  (SByte) */
#define WT_VT_UI1   17  /* intVal  (Byte) */
#define WT_VT_UI2   18  /* intVal  (UInt16) */
#define WT_VT_UI4   19  /* intVal  (UInt32, StatusCode) */
#define WT_VT_I8    20  /* intVal  (Int64) */
#define WT_VT_UI8   21  /* uintVal (UInt64) */

#define WT_VARIANT_STR_SIZE 256 /* a text of at most 255 characters and its terminator */

/* Stands for the OLE VARIANT: one value, no allocation, copied freely. */
typedef struct WTVariant {
    uint16_t vt;
    uint16_t reserved[3];
    union {
        int64_t intVal;
        uint64_t uintVal;
        double dblVal;
        int32_t boolVal;
    } v;
    char strVal[WT_VARIANT_STR_SIZE];
} WTVariant;

/* Stands for the Win32 FILETIME: 100-nanosecond intervals since 1601-01-01 UTC, split in halves. */
typedef struct WTFileTime {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} WTFileTime;

WT_API int32_t ConnectOPC(const char* machineName, const char* serverName, int32_t enableBuffer);
WT_API int32_t AddOPCGroup(int32_t connection, const char* groupName, int32_t* updateRate, float* deadband);
WT_API int32_t NumberOfOPCItems(int32_t connection);
WT_API int32_t GetOPCItemName(int32_t connection, int32_t index, char* buffer, int32_t bufferSize);
WT_API int32_t AddOPCItem(int32_t connection, int32_t group, const char* itemName);
WT_API int32_t ReadOPCItem(int32_t connection, int32_t group, int32_t item, WTVariant* value,
                           WTFileTime* timestamp, int32_t* quality);
WT_API int32_t ConvertFileTimeToVBDate(const WTFileTime* fileTime, double* date);
WT_API int32_t WriteOPCItem(int32_t connection, int32_t group, int32_t item, const WTVariant* value,
                            int32_t flags);
WT_API int32_t RemoveOPCItem(int32_t connection, int32_t group, int32_t item);
WT_API int32_t RemoveOPCGroup(int32_t connection, int32_t group);
WT_API int32_t DisconnectOPC(int32_t connection);

/* Two entry points beyond the eleven; a caller that finds them binds them.
 *
 * WTSetSecurity: the security settings of the connections opened from now on, for the whole process.
 * Its texts, unlike those of the eleven, are UTF-8 (a user name or password may hold any character).
 * Each may be null or empty for "not set":
 *   policy    "Basic256Sha256", "Aes128_Sha256_RsaOaep" or "None" (unset: the most secure offered)
 *   mode      "SignAndEncrypt", "Sign" or "None" (unset: the most secure offered)
 *   userName  the login's user (unset: anonymous); password its password
 *   pkiDir    the PKI folder (unset: /var/lib/prodauto/pki)
 * Returns WT_OK, or WT_E_ARG when the settings cannot be used (an unknown or deprecated policy, a
 * mode that does not go with it): then every ConnectOPC fails with WT_CAUSE_SETTINGS until settings
 * that can be used are given.
 *
 * WTGetLastError: why the calling thread's last ConnectOPC failed, as one of the WT_CAUSE_* (the
 * result) and a text (ISO-8859-1, cut to fit the buffer, always terminated when bufferSize > 0).
 * WT_CAUSE_NONE with an empty text after a ConnectOPC that succeeded. */
WT_API int32_t WTSetSecurity(const char* policy, const char* mode, const char* userName, const char* password,
                             const char* pkiDir);
WT_API int32_t WTGetLastError(char* buffer, int32_t bufferSize);

/* The entry points' types, for callers that resolve them with dlsym. */
typedef int32_t (*WTConnectOPCFn)(const char*, const char*, int32_t);
typedef int32_t (*WTAddOPCGroupFn)(int32_t, const char*, int32_t*, float*);
typedef int32_t (*WTNumberOfOPCItemsFn)(int32_t);
typedef int32_t (*WTGetOPCItemNameFn)(int32_t, int32_t, char*, int32_t);
typedef int32_t (*WTAddOPCItemFn)(int32_t, int32_t, const char*);
typedef int32_t (*WTReadOPCItemFn)(int32_t, int32_t, int32_t, WTVariant*, WTFileTime*, int32_t*);
typedef int32_t (*WTConvertFileTimeToVBDateFn)(const WTFileTime*, double*);
typedef int32_t (*WTWriteOPCItemFn)(int32_t, int32_t, int32_t, const WTVariant*, int32_t);
typedef int32_t (*WTRemoveOPCItemFn)(int32_t, int32_t, int32_t);
typedef int32_t (*WTRemoveOPCGroupFn)(int32_t, int32_t);
typedef int32_t (*WTDisconnectOPCFn)(int32_t);
typedef int32_t (*WTSetSecurityFn)(const char*, const char*, const char*, const char*, const char*);
typedef int32_t (*WTGetLastErrorFn)(char*, int32_t);

/* Makes *v a text variant; a text longer than the variant holds is cut to 255 characters. */
static inline void WTVariantSetText(WTVariant* v, const char* text)
{
    unsigned n = 0;
    v->vt = WT_VT_BSTR;
    v->reserved[0] = v->reserved[1] = v->reserved[2] = 0;
    v->v.intVal = 0;
    while (text && text[n] && n < WT_VARIANT_STR_SIZE - 1) {
        v->strVal[n] = text[n];
        ++n;
    }
    v->strVal[n] = '\0';
}

#ifdef __cplusplus
}
#endif

#endif
