/* The checking proxies of the 64-bit Microsoft-ABI hosts (see msvc_host_support.h).
 *
 * Every checked call goes through qbt_check: it takes the return address off the stack, so that the
 * callee finds its arguments, shadow space and stack alignment exactly where the host put them,
 * saves the host's callee-saved registers, loads the sentinels, calls, records the registers, RSP,
 * the MXCSR and x87 control words and the direction flag, gives the host its registers back and
 * compares. Nothing in it is reentrant: the library
 * never calls back into a host's table operation. */
#include "msvc_host_support.h"

#define QBT_SLOTS 23
#define QBT_FUNCTION_BIT 32 /* function k (the exports, then QbtCheckedFunction's) is bit 32 + k */
#define QBT_FUNCTIONS 16
#define QBT_PROXIES 16

/* RBX, RBP, RDI, RSI, R12, R13, R14, R15, then XMM6 to XMM15, two words each. */
const uint64_t kQbtSentinels64[28] = {
    0x1B1B2C2C3D3D4E4Eull, 0xB9B9CACADBDBECECull, 0xD1D1E2E2F3F30404ull, 0x5E5E6F6F70708181ull, 0x1212232334344545ull,
    0x1313242435354646ull, 0x1414252536364747ull, 0x1515262637374848ull, 0x0606060606060606ull, 0x6060606060606060ull,
    0x0707070707070707ull, 0x7070707070707070ull, 0x0808080808080808ull, 0x8080808080808080ull, 0x0909090909090909ull,
    0x9090909090909090ull, 0x0A0A0A0A0A0A0A0Aull, 0xA0A0A0A0A0A0A0A0ull, 0x0B0B0B0B0B0B0B0Bull, 0xB0B0B0B0B0B0B0B0ull,
    0x0C0C0C0C0C0C0C0Cull, 0xC0C0C0C0C0C0C0C0ull, 0x0D0D0D0D0D0D0D0Dull, 0xD0D0D0D0D0D0D0D0ull, 0x0E0E0E0E0E0E0E0Eull,
    0xE0E0E0E0E0E0E0E0ull, 0x0F0F0F0F0F0F0F0Full, 0xF0F0F0F0F0F0F0F0ull};

uint64_t qbtHostRegisters[28];
uint64_t qbtAfterRegisters[28];
uint64_t qbtReturnAddress;
uint64_t qbtRspBefore;
uint64_t qbtFlagsAfter;
uint32_t qbtMxcsrBefore, qbtMxcsrAfter;
uint16_t qbtFpuBefore, qbtFpuAfter;
uint32_t qbtCurrentSlot;
uint64_t qbtCalledMask;
uint64_t qbtFailedMask;
void* qbtFunctions[QBT_FUNCTIONS];
static uint32_t functionCount = 4; /* the four exports come first */

/* The stubs. QBT_SAVE stores the eight general and ten XMM callee-saved registers at a symbol,
 * QBT_LOAD loads them from one; QBT_SLOT makes slot n's stub, QBT_EXPORT export k's. */
__asm__(
    ".intel_syntax noprefix\n"
    ".macro QBT_SAVE base\n"
    "    mov [rip+\\base+0], rbx\n"
    "    mov [rip+\\base+8], rbp\n"
    "    mov [rip+\\base+16], rdi\n"
    "    mov [rip+\\base+24], rsi\n"
    "    mov [rip+\\base+32], r12\n"
    "    mov [rip+\\base+40], r13\n"
    "    mov [rip+\\base+48], r14\n"
    "    mov [rip+\\base+56], r15\n"
    "    movdqu [rip+\\base+64], xmm6\n"
    "    movdqu [rip+\\base+80], xmm7\n"
    "    movdqu [rip+\\base+96], xmm8\n"
    "    movdqu [rip+\\base+112], xmm9\n"
    "    movdqu [rip+\\base+128], xmm10\n"
    "    movdqu [rip+\\base+144], xmm11\n"
    "    movdqu [rip+\\base+160], xmm12\n"
    "    movdqu [rip+\\base+176], xmm13\n"
    "    movdqu [rip+\\base+192], xmm14\n"
    "    movdqu [rip+\\base+208], xmm15\n"
    ".endm\n"
    ".macro QBT_LOAD base\n"
    "    mov rbx, [rip+\\base+0]\n"
    "    mov rbp, [rip+\\base+8]\n"
    "    mov rdi, [rip+\\base+16]\n"
    "    mov rsi, [rip+\\base+24]\n"
    "    mov r12, [rip+\\base+32]\n"
    "    mov r13, [rip+\\base+40]\n"
    "    mov r14, [rip+\\base+48]\n"
    "    mov r15, [rip+\\base+56]\n"
    "    movdqu xmm6, [rip+\\base+64]\n"
    "    movdqu xmm7, [rip+\\base+80]\n"
    "    movdqu xmm8, [rip+\\base+96]\n"
    "    movdqu xmm9, [rip+\\base+112]\n"
    "    movdqu xmm10, [rip+\\base+128]\n"
    "    movdqu xmm11, [rip+\\base+144]\n"
    "    movdqu xmm12, [rip+\\base+160]\n"
    "    movdqu xmm13, [rip+\\base+176]\n"
    "    movdqu xmm14, [rip+\\base+192]\n"
    "    movdqu xmm15, [rip+\\base+208]\n"
    ".endm\n"
    ".text\n"
    "qbt_check:\n"
    "    pop r10\n"
    "    mov [rip+qbtReturnAddress], r10\n"
    "    QBT_SAVE qbtHostRegisters\n"
    "    QBT_LOAD kQbtSentinels64\n"
    "    mov [rip+qbtRspBefore], rsp\n"
    "    stmxcsr [rip+qbtMxcsrBefore]\n"
    "    fnstcw [rip+qbtFpuBefore]\n"
    "    call r11\n"
    "    pushfq\n"
    "    pop qword ptr [rip+qbtFlagsAfter]\n"
    "    stmxcsr [rip+qbtMxcsrAfter]\n"
    "    fnstcw [rip+qbtFpuAfter]\n"
    "    QBT_SAVE qbtAfterRegisters\n"
    "    QBT_LOAD qbtHostRegisters\n"
    "    mov ecx, [rip+qbtCurrentSlot]\n"
    "    bts qword ptr [rip+qbtCalledMask], rcx\n"
    "    mov r8, rsp\n"
    "    sub r8, [rip+qbtRspBefore]\n"
    "    mov r9d, [rip+qbtMxcsrAfter]\n"
    "    xor r9d, [rip+qbtMxcsrBefore]\n"
    "    and r9d, 0xFFC0\n" /* the control bits; the status flags are the callee's */
    "    or r8, r9\n"
    "    movzx r9d, word ptr [rip+qbtFpuAfter]\n"
    "    movzx r10d, word ptr [rip+qbtFpuBefore]\n"
    "    xor r9d, r10d\n"
    "    or r8, r9\n"
    "    mov r9, [rip+qbtFlagsAfter]\n"
    "    and r9d, 0x400\n" /* the direction flag must be clear */
    "    or r8, r9\n"
    "    lea r10, [rip+qbtAfterRegisters]\n"
    "    lea r11, [rip+kQbtSentinels64]\n"
    "    mov edx, 28\n"
    "1:  mov r9, [r10+rdx*8-8]\n"
    "    xor r9, [r11+rdx*8-8]\n"
    "    or r8, r9\n"
    "    dec edx\n"
    "    jnz 1b\n"
    "    test r8, r8\n"
    "    jz 2f\n"
    "    bts qword ptr [rip+qbtFailedMask], rcx\n"
    "2:  jmp qword ptr [rip+qbtReturnAddress]\n"
    ".macro QBT_SLOT n\n"
    ".globl qbt_slot_\\n\n"
    "qbt_slot_\\n:\n"
    "    mov rcx, [rcx+8]\n" /* the proxy's real object becomes `this` */
    "    mov r11, [rcx]\n"
    "    mov r11, [r11+8*\\n]\n"
    "    mov dword ptr [rip+qbtCurrentSlot], \\n\n"
    "    jmp qbt_check\n"
    ".endm\n"
    ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22\n"
    "    QBT_SLOT \\n\n"
    ".endr\n"
    /* Function k's stub: a proxy given as the first argument becomes its real object. */
    ".macro QBT_FUNCTION k\n"
    ".globl qbt_function_\\k\n"
    "qbt_function_\\k:\n"
    "    lea r10, [rip+qbtProxies]\n"
    "    cmp rcx, r10\n"
    "    jb 1f\n"
    "    add r10, 1024\n" /* QBT_PROXIES x sizeof(Proxy) */
    "    cmp rcx, r10\n"
    "    jae 1f\n"
    "    mov rcx, [rcx+8]\n"
    "1:  mov r11, [rip+qbtFunctions+8*\\k]\n"
    "    mov dword ptr [rip+qbtCurrentSlot], 32+\\k\n"
    "    jmp qbt_check\n"
    ".endm\n"
    ".irp k, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n"
    "    QBT_FUNCTION \\k\n"
    ".endr\n"
    ".att_syntax prefix\n");

void qbt_slot_0(void), qbt_slot_1(void), qbt_slot_2(void), qbt_slot_3(void), qbt_slot_4(void), qbt_slot_5(void),
    qbt_slot_6(void), qbt_slot_7(void), qbt_slot_8(void), qbt_slot_9(void), qbt_slot_10(void), qbt_slot_11(void),
    qbt_slot_12(void), qbt_slot_13(void), qbt_slot_14(void), qbt_slot_15(void), qbt_slot_16(void), qbt_slot_17(void),
    qbt_slot_18(void), qbt_slot_19(void), qbt_slot_20(void), qbt_slot_21(void), qbt_slot_22(void);
void qbt_function_0(void), qbt_function_1(void), qbt_function_2(void), qbt_function_3(void), qbt_function_4(void),
    qbt_function_5(void), qbt_function_6(void), qbt_function_7(void), qbt_function_8(void), qbt_function_9(void),
    qbt_function_10(void), qbt_function_11(void), qbt_function_12(void), qbt_function_13(void), qbt_function_14(void),
    qbt_function_15(void);
static void (*const functionStubs[QBT_FUNCTIONS])(void) = {
    qbt_function_0,  qbt_function_1,  qbt_function_2,  qbt_function_3, qbt_function_4,  qbt_function_5,
    qbt_function_6,  qbt_function_7,  qbt_function_8,  qbt_function_9, qbt_function_10, qbt_function_11,
    qbt_function_12, qbt_function_13, qbt_function_14, qbt_function_15};

static void (*const proxyTable[QBT_SLOTS])(void) = {
    qbt_slot_0,  qbt_slot_1,  qbt_slot_2,  qbt_slot_3,  qbt_slot_4,  qbt_slot_5,  qbt_slot_6,  qbt_slot_7,
    qbt_slot_8,  qbt_slot_9,  qbt_slot_10, qbt_slot_11, qbt_slot_12, qbt_slot_13, qbt_slot_14, qbt_slot_15,
    qbt_slot_16, qbt_slot_17, qbt_slot_18, qbt_slot_19, qbt_slot_20, qbt_slot_21, qbt_slot_22};

/* The proxy's size covers the bytes hosts watch over the object. */
typedef struct Proxy {
    void (*const* table)(void);
    void* real;
    uint8_t spare[48];
} Proxy;

Proxy qbtProxies[QBT_PROXIES];
typedef char qbt_proxies_size_check[sizeof qbtProxies == 1024 ? 1 : -1];

static void* Wrap(void* real) {
    int i;
    if (!real) return 0;
    for (i = 0; i < QBT_PROXIES; ++i) {
        if (!qbtProxies[i].real) {
            qbtProxies[i].table = proxyTable;
            qbtProxies[i].real = real;
            return &qbtProxies[i];
        }
    }
    QbtPrint("out of checking proxies\n");
    return 0;
}

static void* Unwrap(void* movie) {
    Proxy* proxy = (Proxy*)movie;
    void* real;
    if (!proxy) return 0;
    real = proxy->real;
    proxy->real = 0;
    proxy->table = 0;
    return real;
}

static void* ProxyNew(void) { return Wrap(((void* (*)(void))qbt_function_0)()); }
static void ProxyDelete(void* movie) { ((void (*)(void*))qbt_function_1)(Unwrap(movie)); }
static void* ProxyCNew(void) { return Wrap(((void* (*)(void))qbt_function_2)()); }
static void ProxyCDelete(void* movie) { ((void (*)(void*))qbt_function_3)(Unwrap(movie)); }

void* QbtCheckedFunction(void* function) {
    if (functionCount == QBT_FUNCTIONS) {
        QbtPrint("out of checked function stubs\n");
        return 0;
    }
    qbtFunctions[functionCount] = function;
    return (void*)functionStubs[functionCount++];
}

void QbtCheckedExports(const QbtLoaded* loaded, QbtLoaded* checked) {
    *checked = *loaded;
    functionCount = 4;
    qbtFunctions[0] = loaded->qbNew;
    qbtFunctions[1] = loaded->qbDelete;
    qbtFunctions[2] = loaded->qbCNew;
    qbtFunctions[3] = loaded->qbCDelete;
    checked->qbNew = (void*)ProxyNew;
    checked->qbDelete = (void*)ProxyDelete;
    checked->qbCNew = (void*)ProxyCNew;
    checked->qbCDelete = (void*)ProxyCDelete;
    for (uint32_t i = 0; i < sizeof checked->ext / sizeof checked->ext[0]; ++i)
        checked->ext[i] = QbtCheckedFunction(loaded->ext[i]);
}

static const char* const kExportNames[4] = {"Qb_New", "Qb_Delete", "QB_C_New", "QB_C_Delete"};

/* Whether the call at `bit` broke the convention, or (when `required`) was never made. */
static int Judge(uint32_t bit, const char* what, uint32_t number, int required) {
    int bad = 0;
    if (qbtFailedMask >> bit & 1) {
        QbtPrint(what);
        QbtPrintNumber(number);
        QbtPrint(" did not give back RSP, a callee-saved register, a control word or a clear direction flag\n");
        bad = 1;
    }
    if (required && !(qbtCalledMask >> bit & 1)) {
        QbtPrint(what);
        QbtPrintNumber(number);
        QbtPrint(" was never called through a checking proxy\n");
        bad = 1;
    }
    return bad;
}

int QbtCheckedVerdict(void) {
    int bad = 0;
    uint32_t i;
    for (i = 0; i < QBT_SLOTS; ++i) bad += Judge(i, "slot ", i, 1);
    for (i = 0; i < functionCount; ++i) {
        if (Judge(QBT_FUNCTION_BIT + i, "function ", i, i < 4)) {
            if (i < 4) {
                QbtPrint("  (");
                QbtPrint(kExportNames[i]);
                QbtPrint(")\n");
            }
            ++bad;
        }
    }
    return bad;
}
