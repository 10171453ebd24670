// A small translator for the project's test programs: reads an iNES image and
// writes one generated module (.cpp) in the form the runtime expects -- page
// functions per translated (4 KB PRG page, CPU slot) unit, entry bitmaps,
// page-function tables, VIEWS, the build constants and optional RAM views.
//
// Instruction starts come from a recursive pass from the vectors and from
// given entries (the miss log's "4k:PP:AAAA" lines, or --entry PP:AAAA).
//
//   ferl_translate --rom X.nes --out module.cpp [--name NAME]
//                  [--unit PP:S]... [--entry PP:AAAA]... [--entries FILE]
//                  [--entry-units] [--no-follow]
//                  [--ramview RAM:PRGOFF:LEN[:LIVE,LIVE...]]... [--skip AAAA]...
//                  [--site NAME:AAAA:LEN[:CRC]]...
//
// Without --unit or --entry-units, every PRG page is placed at the slot(s) the
// NROM layout maps it to. --entry-units adds one unit per (page, slot) pair an
// entry names, which is how a bank-switching board's miss log of an
// interpreter-only run is turned into a module. --no-follow translates the
// vectors and the given entries only, without the recursive pass (a miss log
// already names every start that ran, and the module stays small). --skip leaves an address untranslated (it then runs interpreted).
// --site declares a function-hook site (NAME "-" for none): its address is an
// entry, its signature CRC-32 is computed over LEN code bytes of the NROM
// layout unless given, and the generated code stops at its instruction while
// the site is due, so the run loop fires it as it does on the interpreter.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

enum Mode { IMP, ACC, IMM, ZP, ZPX, ZPY, ABS, ABSX, ABSY, IZX, IZY, REL, IND };
enum Kind { K_READ, K_STORE, K_RMW, K_UNSTABLE, K_IMPLIED, K_STACK, K_CONTROL };

struct Op {
    const char* mn;
    Mode mode;
};

// The opcode map, row by row.
const Op OPS[256] = {
    {"BRK", IMP}, {"ORA", IZX}, {"JAM", IMP}, {"SLO", IZX}, {"NOP", ZP},  {"ORA", ZP},  {"ASL", ZP},  {"SLO", ZP},
    {"PHP", IMP}, {"ORA", IMM}, {"ASL", ACC}, {"ANC", IMM}, {"NOP", ABS}, {"ORA", ABS}, {"ASL", ABS}, {"SLO", ABS},
    {"BPL", REL}, {"ORA", IZY}, {"JAM", IMP}, {"SLO", IZY}, {"NOP", ZPX}, {"ORA", ZPX}, {"ASL", ZPX}, {"SLO", ZPX},
    {"CLC", IMP}, {"ORA", ABSY}, {"NOP", IMP}, {"SLO", ABSY}, {"NOP", ABSX}, {"ORA", ABSX}, {"ASL", ABSX}, {"SLO", ABSX},
    {"JSR", ABS}, {"AND", IZX}, {"JAM", IMP}, {"RLA", IZX}, {"BIT", ZP},  {"AND", ZP},  {"ROL", ZP},  {"RLA", ZP},
    {"PLP", IMP}, {"AND", IMM}, {"ROL", ACC}, {"ANC", IMM}, {"BIT", ABS}, {"AND", ABS}, {"ROL", ABS}, {"RLA", ABS},
    {"BMI", REL}, {"AND", IZY}, {"JAM", IMP}, {"RLA", IZY}, {"NOP", ZPX}, {"AND", ZPX}, {"ROL", ZPX}, {"RLA", ZPX},
    {"SEC", IMP}, {"AND", ABSY}, {"NOP", IMP}, {"RLA", ABSY}, {"NOP", ABSX}, {"AND", ABSX}, {"ROL", ABSX}, {"RLA", ABSX},
    {"RTI", IMP}, {"EOR", IZX}, {"JAM", IMP}, {"SRE", IZX}, {"NOP", ZP},  {"EOR", ZP},  {"LSR", ZP},  {"SRE", ZP},
    {"PHA", IMP}, {"EOR", IMM}, {"LSR", ACC}, {"ALR", IMM}, {"JMP", ABS}, {"EOR", ABS}, {"LSR", ABS}, {"SRE", ABS},
    {"BVC", REL}, {"EOR", IZY}, {"JAM", IMP}, {"SRE", IZY}, {"NOP", ZPX}, {"EOR", ZPX}, {"LSR", ZPX}, {"SRE", ZPX},
    {"CLI", IMP}, {"EOR", ABSY}, {"NOP", IMP}, {"SRE", ABSY}, {"NOP", ABSX}, {"EOR", ABSX}, {"LSR", ABSX}, {"SRE", ABSX},
    {"RTS", IMP}, {"ADC", IZX}, {"JAM", IMP}, {"RRA", IZX}, {"NOP", ZP},  {"ADC", ZP},  {"ROR", ZP},  {"RRA", ZP},
    {"PLA", IMP}, {"ADC", IMM}, {"ROR", ACC}, {"ARR", IMM}, {"JMP", IND}, {"ADC", ABS}, {"ROR", ABS}, {"RRA", ABS},
    {"BVS", REL}, {"ADC", IZY}, {"JAM", IMP}, {"RRA", IZY}, {"NOP", ZPX}, {"ADC", ZPX}, {"ROR", ZPX}, {"RRA", ZPX},
    {"SEI", IMP}, {"ADC", ABSY}, {"NOP", IMP}, {"RRA", ABSY}, {"NOP", ABSX}, {"ADC", ABSX}, {"ROR", ABSX}, {"RRA", ABSX},
    {"NOP", IMM}, {"STA", IZX}, {"NOP", IMM}, {"SAX", IZX}, {"STY", ZP},  {"STA", ZP},  {"STX", ZP},  {"SAX", ZP},
    {"DEY", IMP}, {"NOP", IMM}, {"TXA", IMP}, {"ANE", IMM}, {"STY", ABS}, {"STA", ABS}, {"STX", ABS}, {"SAX", ABS},
    {"BCC", REL}, {"STA", IZY}, {"JAM", IMP}, {"SHA", IZY}, {"STY", ZPX}, {"STA", ZPX}, {"STX", ZPY}, {"SAX", ZPY},
    {"TYA", IMP}, {"STA", ABSY}, {"TXS", IMP}, {"TAS", ABSY}, {"SHY", ABSX}, {"STA", ABSX}, {"SHX", ABSY}, {"SHA", ABSY},
    {"LDY", IMM}, {"LDA", IZX}, {"LDX", IMM}, {"LAX", IZX}, {"LDY", ZP},  {"LDA", ZP},  {"LDX", ZP},  {"LAX", ZP},
    {"TAY", IMP}, {"LDA", IMM}, {"TAX", IMP}, {"LXA", IMM}, {"LDY", ABS}, {"LDA", ABS}, {"LDX", ABS}, {"LAX", ABS},
    {"BCS", REL}, {"LDA", IZY}, {"JAM", IMP}, {"LAX", IZY}, {"LDY", ZPX}, {"LDA", ZPX}, {"LDX", ZPY}, {"LAX", ZPY},
    {"CLV", IMP}, {"LDA", ABSY}, {"TSX", IMP}, {"LAS", ABSY}, {"LDY", ABSX}, {"LDA", ABSX}, {"LDX", ABSY}, {"LAX", ABSY},
    {"CPY", IMM}, {"CMP", IZX}, {"NOP", IMM}, {"DCP", IZX}, {"CPY", ZP},  {"CMP", ZP},  {"DEC", ZP},  {"DCP", ZP},
    {"INY", IMP}, {"CMP", IMM}, {"DEX", IMP}, {"SBX", IMM}, {"CPY", ABS}, {"CMP", ABS}, {"DEC", ABS}, {"DCP", ABS},
    {"BNE", REL}, {"CMP", IZY}, {"JAM", IMP}, {"DCP", IZY}, {"NOP", ZPX}, {"CMP", ZPX}, {"DEC", ZPX}, {"DCP", ZPX},
    {"CLD", IMP}, {"CMP", ABSY}, {"NOP", IMP}, {"DCP", ABSY}, {"NOP", ABSX}, {"CMP", ABSX}, {"DEC", ABSX}, {"DCP", ABSX},
    {"CPX", IMM}, {"SBC", IZX}, {"NOP", IMM}, {"ISC", IZX}, {"CPX", ZP},  {"SBC", ZP},  {"INC", ZP},  {"ISC", ZP},
    {"INX", IMP}, {"SBC", IMM}, {"NOP", IMP}, {"SBC", IMM}, {"CPX", ABS}, {"SBC", ABS}, {"INC", ABS}, {"ISC", ABS},
    {"BEQ", REL}, {"SBC", IZY}, {"JAM", IMP}, {"ISC", IZY}, {"NOP", ZPX}, {"SBC", ZPX}, {"INC", ZPX}, {"ISC", ZPX},
    {"SED", IMP}, {"SBC", ABSY}, {"NOP", IMP}, {"ISC", ABSY}, {"NOP", ABSX}, {"SBC", ABSX}, {"INC", ABSX}, {"ISC", ABSX},
};

bool is(const Op& op, const char* mn) { return std::strcmp(op.mn, mn) == 0; }

bool in_list(const char* mn, const char* const* list) {
    for (; *list; ++list)
        if (std::strcmp(mn, *list) == 0) return true;
    return false;
}

const char* const READS[] = {"ORA", "AND", "EOR", "ADC", "SBC", "CMP", "CPX", "CPY", "BIT", "LDA", "LDX",
                             "LDY", "LAX", "LAS", "ANC", "ALR", "ARR", "ANE", "LXA", "SBX", nullptr};
const char* const STORES[] = {"STA", "STX", "STY", "SAX", nullptr};
const char* const RMWS[] = {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "SLO", "RLA", "SRE", "RRA", "DCP", "ISC", nullptr};
const char* const UNSTABLE[] = {"SHA", "SHX", "SHY", "TAS", nullptr};
const char* const STACKS[] = {"PHA", "PHP", "PLA", "PLP", nullptr};
const char* const CONTROL[] = {"BRK", "JSR", "RTS", "RTI", "JMP", "JAM", "BPL", "BMI", "BVC", "BVS",
                               "BCC", "BCS", "BNE", "BEQ", nullptr};

Kind kind_of(const Op& op) {
    if (in_list(op.mn, CONTROL)) return K_CONTROL;
    if (in_list(op.mn, STACKS)) return K_STACK;
    if (in_list(op.mn, UNSTABLE)) return K_UNSTABLE;
    if (in_list(op.mn, STORES)) return K_STORE;
    if (in_list(op.mn, RMWS)) return op.mode == ACC ? K_IMPLIED : K_RMW;
    if (in_list(op.mn, READS)) return K_READ;
    if (is(op, "NOP")) return op.mode == IMP ? K_IMPLIED : K_READ;
    return K_IMPLIED;
}

int length_of(uint8_t opcode) {
    const Op& op = OPS[opcode];
    if (is(op, "BRK")) return 2;
    switch (op.mode) {
        case IMP: case ACC: return 1;
        case ABS: case ABSX: case ABSY: case IND: return 3;
        default: return 2;
    }
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

[[noreturn]] void die(const char* message, const char* detail = "") {
    std::fprintf(stderr, "ferl_translate: %s%s\n", message, detail);
    std::exit(2);
}

// ---- the code an instruction becomes ---------------------------------------

// What the emitter knows about the bytes around one instruction.
struct Source {
    bool view = false;           // RAM view: no exits after writes; live bytes read plainly
    uint16_t slot_base = 0;      // unit: the 4 KB slot whose bytes are known
    const uint8_t* slot_bytes = nullptr;
    std::map<uint16_t, uint8_t> known;  // view: the folded bytes (opcodes, fixed operands)
    bool regs_6000 = false;      // the board has registers in $6000-$7FFF
    const std::set<uint16_t>* sites = nullptr;  // unit: declared hook-site addresses

    // The byte at an address is known at generation (and may be read as RR).
    bool is_known(uint16_t a) const {
        if (view) return known.count(a) != 0;
        return (a & 0xF000) == slot_base;
    }
    uint8_t byte(uint16_t a) const {
        if (view) return known.at(a);
        return slot_bytes[a & 0xFFF];
    }
};

struct Emitter {
    const Source& src;
    std::string out;
    // The instruction starts that are cases of the function being written.
    const std::set<uint16_t>& cases;

    void line(const std::string& s) { out += "    " + s + "\n"; }

    // A read cycle of an instruction byte or a dummy read next to it.
    std::string rr(uint16_t a, unsigned flags, bool own) const {
        if (src.is_known(a) && (own || !src.view))
            return fmt("cpu_read_rom(0x%04X, 0x%02X, %u)", a, src.byte(a), flags);
        return fmt("cpu_read(0x%04X, %u)", a, flags);
    }
    // An operand byte: a folded constant, or the live value read at run time.
    std::string operand(uint16_t a, unsigned flags, const char* var) {
        if (src.is_known(a)) {
            line(rr(a, flags, true) + ";");
            return fmt("0x%02X", src.byte(a));
        }
        line(fmt("const uint8_t %s = cpu_read(0x%04X, %u);", var, a, flags));
        return var;
    }

    void go(uint16_t target, bool live) {
        if (!live && cases.count(target))
            line(fmt("goto L_%04X;", target));
        else
            line(fmt("cpu.pc = 0x%04X; return;", target));
    }

    // After a write that may have switched a PRG bank: leave the unit.
    void write_exit(const std::string& ea, uint16_t next) {
        if (src.view) return;
        std::string test = src.regs_6000 ? fmt("%s >= 0x4020", ea.c_str())
                                         : fmt("(%s >= 0x8000 || (%s >= 0x4020 && %s < 0x6000))", ea.c_str(),
                                               ea.c_str(), ea.c_str());
        line(fmt("if (%s) { cpu.pc = 0x%04X; return; }", test.c_str(), next));
    }

    // The address cycles of a memory operand; defines `ea`.
    void address(Mode mode, uint16_t A, bool always_dummy, bool* live) {
        std::string lo, hi;
        switch (mode) {
            case ZP:
                lo = operand(uint16_t(A + 1), 0, "b1");
                line(fmt("const uint16_t ea = %s;", lo.c_str()));
                break;
            case ZPX:
            case ZPY:
                lo = operand(uint16_t(A + 1), 0, "b1");
                line(fmt("cpu_read(%s, 0);", lo.c_str()));
                line(fmt("const uint16_t ea = uint8_t(%s + cpu.%s);", lo.c_str(), mode == ZPX ? "x" : "y"));
                break;
            case ABS:
                lo = operand(uint16_t(A + 1), 0, "b1");
                hi = operand(uint16_t(A + 2), 0, "b2");
                line(fmt("const uint16_t ea = uint16_t(%s | %s << 8);", lo.c_str(), hi.c_str()));
                break;
            case ABSX:
            case ABSY: {
                const char* index = mode == ABSX ? "cpu.x" : "cpu.y";
                lo = operand(uint16_t(A + 1), 0, "b1");
                hi = operand(uint16_t(A + 2), 0, "b2");
                line(fmt("const uint16_t base = uint16_t(%s | %s << 8);", lo.c_str(), hi.c_str()));
                line(fmt("const uint16_t ea = uint16_t(base + %s);", index));
                if (always_dummy)
                    line(fmt("cpu_read(uint16_t((base & 0xFF00) | ((%s + %s) & 0xFF)), 0);", lo.c_str(), index));
                else
                    line(fmt("if (%s + %s > 0xFF) cpu_read(uint16_t((base & 0xFF00) | ((%s + %s) & 0xFF)), 0);",
                             lo.c_str(), index, lo.c_str(), index));
                break;
            }
            case IZX:
                lo = operand(uint16_t(A + 1), 0, "b1");
                line(fmt("cpu_read(%s, 0);", lo.c_str()));
                line(fmt("const uint8_t p = uint8_t(%s + cpu.x);", lo.c_str()));
                line("const uint8_t plo = cpu_read(p, 0);");
                line("const uint8_t phi = cpu_read(uint8_t(p + 1), 0);");
                line("const uint16_t ea = uint16_t(plo | phi << 8);");
                break;
            case IZY:
                lo = operand(uint16_t(A + 1), 0, "b1");
                line(fmt("const uint8_t plo = cpu_read(%s, 0);", lo.c_str()));
                line(fmt("const uint8_t phi = cpu_read(uint8_t(%s + 1), 0);", lo.c_str()));
                line("const uint16_t base = uint16_t(plo | phi << 8);");
                line("const uint16_t ea = uint16_t(base + cpu.y);");
                if (always_dummy)
                    line("cpu_read(uint16_t((base & 0xFF00) | ((plo + cpu.y) & 0xFF)), 0);");
                else
                    line("if (plo + cpu.y > 0xFF) cpu_read(uint16_t((base & 0xFF00) | ((plo + cpu.y) & 0xFF)), 0);");
                break;
            default:
                die("internal: no address mode");
        }
        if (!src.is_known(uint16_t(A + 1)) || ((mode == ABS || mode == ABSX || mode == ABSY) &&
                                                !src.is_known(uint16_t(A + 2))))
            *live = true;
    }

    static std::string read_effect(const char* mn) {
        if (!std::strcmp(mn, "ORA")) return "gen_nz(cpu.a = uint8_t(cpu.a | v));";
        if (!std::strcmp(mn, "AND")) return "gen_nz(cpu.a = uint8_t(cpu.a & v));";
        if (!std::strcmp(mn, "EOR")) return "gen_nz(cpu.a = uint8_t(cpu.a ^ v));";
        if (!std::strcmp(mn, "ADC")) return "cpu_adc(v);";
        if (!std::strcmp(mn, "SBC")) return "cpu_sbc(v);";
        if (!std::strcmp(mn, "CMP")) return "gen_cmp(cpu.a, v);";
        if (!std::strcmp(mn, "CPX")) return "gen_cmp(cpu.x, v);";
        if (!std::strcmp(mn, "CPY")) return "gen_cmp(cpu.y, v);";
        if (!std::strcmp(mn, "BIT")) return "cpu.z = (cpu.a & v) == 0; cpu.n = v >> 7; cpu.v = (v >> 6) & 1;";
        if (!std::strcmp(mn, "LDA")) return "gen_nz(cpu.a = v);";
        if (!std::strcmp(mn, "LDX")) return "gen_nz(cpu.x = v);";
        if (!std::strcmp(mn, "LDY")) return "gen_nz(cpu.y = v);";
        if (!std::strcmp(mn, "LAX")) return "gen_nz(cpu.a = cpu.x = v);";
        if (!std::strcmp(mn, "LAS")) return "gen_nz(cpu.a = cpu.x = cpu.s = uint8_t(v & cpu.s));";
        if (!std::strcmp(mn, "NOP")) return "(void)v;";
        if (!std::strcmp(mn, "ANC")) return "gen_nz(cpu.a = uint8_t(cpu.a & v)); cpu.c = cpu.n;";
        if (!std::strcmp(mn, "ALR"))
            return "{ const uint8_t t = uint8_t(cpu.a & v); cpu.c = t & 1; gen_nz(cpu.a = uint8_t(t >> 1)); }";
        if (!std::strcmp(mn, "ARR"))
            return "{ const uint8_t r = uint8_t(((cpu.a & v) >> 1) | (cpu.c << 7)); gen_nz(cpu.a = r); "
                   "cpu.c = (r >> 6) & 1; cpu.v = ((r >> 6) ^ (r >> 5)) & 1; }";
        if (!std::strcmp(mn, "ANE")) return "gen_nz(cpu.a = uint8_t(cpu.x & v));";
        if (!std::strcmp(mn, "LXA")) return "gen_nz(cpu.a = cpu.x = v);";
        if (!std::strcmp(mn, "SBX"))
            return "{ const uint8_t t = uint8_t(cpu.a & cpu.x); cpu.c = t >= v; gen_nz(cpu.x = uint8_t(t - v)); }";
        die("internal: read op ", mn);
    }

    static std::string implied_effect(const char* mn) {
        static const std::map<std::string, std::string> E = {
            {"CLC", "cpu.c = 0;"}, {"SEC", "cpu.c = 1;"}, {"CLI", "cpu.i = 0;"}, {"SEI", "cpu.i = 1;"},
            {"CLV", "cpu.v = 0;"}, {"CLD", "cpu.d = 0;"}, {"SED", "cpu.d = 1;"},
            {"INX", "gen_nz(++cpu.x);"}, {"INY", "gen_nz(++cpu.y);"}, {"DEX", "gen_nz(--cpu.x);"},
            {"DEY", "gen_nz(--cpu.y);"}, {"TAX", "gen_nz(cpu.x = cpu.a);"}, {"TAY", "gen_nz(cpu.y = cpu.a);"},
            {"TXA", "gen_nz(cpu.a = cpu.x);"}, {"TYA", "gen_nz(cpu.a = cpu.y);"}, {"TSX", "gen_nz(cpu.x = cpu.s);"},
            {"TXS", "cpu.s = cpu.x;"}, {"NOP", ""},
            {"ASL", "cpu.a = gen_asl(cpu.a);"}, {"LSR", "cpu.a = gen_lsr(cpu.a);"},
            {"ROL", "cpu.a = gen_rol(cpu.a);"}, {"ROR", "cpu.a = gen_ror(cpu.a);"},
        };
        auto it = E.find(mn);
        if (it == E.end()) die("internal: implied op ", mn);
        return it->second;
    }

    static std::string lower(const char* mn) {
        std::string s(mn);
        for (char& c : s) c = char(c - 'A' + 'a');
        return s;
    }

    // One instruction at A; returns false when it cannot be translated.
    void instruction(uint16_t A) {
        const uint8_t opcode = src.byte(A);
        const Op& op = OPS[opcode];
        const Kind kind = kind_of(op);
        const int len = length_of(opcode);
        const uint16_t next = uint16_t(A + len);
        bool live = false;  // an operand is read at run time: return after it
        out += fmt("L_%04X: {  // %s\n", A, op.mn);
        line(fmt("if (hw_frame_done == 1) { cpu.pc = 0x%04X; return; }", A));
        if (!src.view && src.sites && src.sites->count(A)) {
            // A hook site: yield to the run loop while it is due; otherwise
            // the instruction runs and uses up the pass recorded for it.
            line(fmt("if (cyc_hooks_armed) { if (cyc_hooks_due(0x%04X)) { cyc_hook_hit = 1; cpu.pc = 0x%04X; return; } "
                     "cyc_hook_passed = -1; }",
                     A, A));
        }
        line(fmt("if (cpu_fetch_rom(0x%04X, 0x%02X)) { cpu.pc = 0x%04X; cpu_interrupt(0); return; }", A, opcode, A));
        switch (kind) {
            case K_IMPLIED:
                line(rr(uint16_t(A + 1), 5, false) + ";");
                line(implied_effect(op.mn));
                break;
            case K_READ:
                if (op.mode == IMM) {
                    if (src.is_known(uint16_t(A + 1))) {
                        line(fmt("const uint8_t v = %s;", rr(uint16_t(A + 1), 5, true).c_str()));
                    } else {
                        line(fmt("const uint8_t v = cpu_read(0x%04X, 5);", uint16_t(A + 1)));
                        live = true;
                    }
                } else {
                    address(op.mode, A, false, &live);
                    line("uint8_t v = cpu_read(ea, 5);");
                    line(fmt("if (ea < 0x2000) { if (auto policy = cyc_cpu_ram_read_policy) "
                             "v = policy(0x%04X, uint16_t(ea & 0x7FF), v); }", A));
                }
                line(read_effect(op.mn));
                break;
            case K_STORE: {
                address(op.mode, A, true, &live);
                const char* value = is(op, "STA") ? "cpu.a" : is(op, "STX") ? "cpu.x" : is(op, "STY") ? "cpu.y"
                                                                                  : "uint8_t(cpu.a & cpu.x)";
                line(fmt("cpu_write(ea, %s, 5);", value));
                write_exit("ea", next);
                break;
            }
            case K_RMW:
                address(op.mode, A, true, &live);
                line("const uint8_t v = cpu_read(ea, 0);");
                line("cpu_write(ea, v, 0);");
                line(fmt("cpu_write(ea, gen_%s(v), 5);", lower(op.mn).c_str()));
                write_exit("ea", next);
                break;
            case K_UNSTABLE: {
                std::string lo, hi;
                if (op.mode == IZY) {
                    lo = operand(uint16_t(A + 1), 0, "b1");
                    line(fmt("const uint8_t plo = cpu_read(%s, 0);", lo.c_str()));
                    line(fmt("const uint8_t phi = cpu_read(uint8_t(%s + 1), 0);", lo.c_str()));
                    line("const uint16_t base = uint16_t(plo | phi << 8);");
                    if (!src.is_known(uint16_t(A + 1))) live = true;
                } else {
                    lo = operand(uint16_t(A + 1), 0, "b1");
                    hi = operand(uint16_t(A + 2), 0, "b2");
                    line(fmt("const uint16_t base = uint16_t(%s | %s << 8);", lo.c_str(), hi.c_str()));
                    if (!src.is_known(uint16_t(A + 1)) || !src.is_known(uint16_t(A + 2))) live = true;
                }
                const bool shy = is(op, "SHY");
                line(fmt("const uint16_t sum = uint16_t(base + %s);", shy ? "cpu.x" : "cpu.y"));
                line("cpu_read(uint16_t((base & 0xFF00) | (sum & 0xFF)), 0);");
                line("const uint8_t m = hw_dma_stalls ? 0xFF : uint8_t((base >> 8) + 1);");
                line(fmt("const uint8_t reg = %s;", shy ? "cpu.y" : "cpu.x"));
                line("const uint16_t ea = ((base ^ sum) & 0xFF00) ? uint16_t(((sum >> 8) & reg) << 8 | (sum & 0xFF)) "
                     ": sum;");
                if (is(op, "SHY")) line("cpu_write(ea, uint8_t(cpu.y & m), 5);");
                if (is(op, "SHX")) line("cpu_write(ea, uint8_t(cpu.x & m), 5);");
                if (is(op, "SHA")) line("cpu_write(ea, uint8_t(cpu.a & (cpu.x | 0xF5) & m), 5);");
                if (is(op, "TAS")) {
                    line("cpu.s = uint8_t(cpu.a & cpu.x);");
                    line("cpu_write(ea, uint8_t(cpu.a & (cpu.x | 0xF5) & m), 5);");
                }
                write_exit("ea", next);
                break;
            }
            case K_STACK:
                line(rr(uint16_t(A + 1), 0, false) + ";");
                if (is(op, "PHA") || is(op, "PHP")) {
                    line(fmt("cpu_write(uint16_t(0x0100 | cpu.s), %s, 5);", is(op, "PHA") ? "cpu.a" : "cpu_get_p(1)"));
                    line("cpu.s--;");
                } else {
                    line("cpu_read(uint16_t(0x0100 | cpu.s), 0);");
                    line("const uint8_t v = cpu_read(uint16_t(0x0100 | uint8_t(cpu.s + 1)), 5);");
                    line("cpu.s++;");
                    line(is(op, "PLA") ? "gen_nz(cpu.a = v);" : "cpu_set_p(v);");
                }
                break;
            case K_CONTROL:
                control(A, op);
                out += "}\n";
                return;
        }
        if (live) {
            line(fmt("cpu.pc = 0x%04X; return;", next));
        } else {
            go(next, false);
        }
        out += "}\n";
    }

    void control(uint16_t A, const Op& op) {
        if (is(op, "BRK")) {
            line(fmt("cpu.pc = 0x%04X; cpu_interrupt(1); return;", A));
            return;
        }
        if (is(op, "JAM")) {
            line(fmt("cpu.pc = 0x%04X; cpu_jam(); return;", A));
            return;
        }
        if (is(op, "RTS")) {
            line(rr(uint16_t(A + 1), 0, false) + ";");
            line("cpu_read(uint16_t(0x0100 | cpu.s), 0);");
            line("const uint8_t lo = cpu_read(uint16_t(0x0100 | uint8_t(cpu.s + 1)), 0);");
            line("const uint8_t hi = cpu_read(uint16_t(0x0100 | uint8_t(cpu.s + 2)), 0);");
            line("const uint16_t ret = uint16_t(lo | hi << 8);");
            line("cpu_read(ret, 5);");
            line("cpu.s = uint8_t(cpu.s + 2);");
            line("cpu.pc = uint16_t(ret + 1);");
            line("if (auto observer = cyc_cpu_rts_observer) observer();");
            line("return;");
            return;
        }
        if (is(op, "RTI")) {
            line(rr(uint16_t(A + 1), 0, false) + ";");
            line("cpu_read(uint16_t(0x0100 | cpu.s), 0);");
            line("cpu_set_p(cpu_read(uint16_t(0x0100 | uint8_t(cpu.s + 1)), 0));");
            line("const uint8_t lo = cpu_read(uint16_t(0x0100 | uint8_t(cpu.s + 2)), 0);");
            line("const uint8_t hi = cpu_read(uint16_t(0x0100 | uint8_t(cpu.s + 3)), 5);");
            line("cpu.s = uint8_t(cpu.s + 3);");
            line("cpu.pc = uint16_t(lo | hi << 8);");
            line("return;");
            return;
        }
        if (is(op, "JMP") && op.mode == ABS) {
            std::string lo = operand(uint16_t(A + 1), 0, "b1");
            std::string hi = operand(uint16_t(A + 2), 5, "b2");
            if (src.is_known(uint16_t(A + 1)) && src.is_known(uint16_t(A + 2)))
                go(uint16_t(src.byte(uint16_t(A + 1)) | src.byte(uint16_t(A + 2)) << 8), false);
            else
                line(fmt("cpu.pc = uint16_t(%s | %s << 8); return;", lo.c_str(), hi.c_str()));
            return;
        }
        if (is(op, "JMP")) {  // (indirect)
            std::string plo = operand(uint16_t(A + 1), 0, "b1");
            std::string phi = operand(uint16_t(A + 2), 0, "b2");
            if (!src.view && src.is_known(uint16_t(A + 1)) && src.is_known(uint16_t(A + 2))) {
                uint16_t ptr = uint16_t(src.byte(uint16_t(A + 1)) | src.byte(uint16_t(A + 2)) << 8);
                uint16_t ptr2 = uint16_t((ptr & 0xFF00) | ((ptr + 1) & 0xFF));
                // Pointer bytes in the unit's own slot are known (overrides apply).
                line(fmt("const uint8_t lo = %s;", rr(ptr, 0, true).c_str()));
                line(fmt("const uint8_t hi = %s;", rr(ptr2, 5, true).c_str()));
            } else {
                line(fmt("const uint16_t ptr = uint16_t(%s | %s << 8);", plo.c_str(), phi.c_str()));
                line("const uint8_t lo = cpu_read(ptr, 0);");
                line("const uint8_t hi = cpu_read(uint16_t((ptr & 0xFF00) | ((ptr + 1) & 0xFF)), 5);");
            }
            line("cpu.pc = uint16_t(lo | hi << 8); return;");
            return;
        }
        if (is(op, "JSR")) {
            std::string lo = operand(uint16_t(A + 1), 0, "b1");
            line("cpu_read(uint16_t(0x0100 | cpu.s), 0);");
            line(fmt("cpu_write(uint16_t(0x0100 | cpu.s), 0x%02X, 0);", uint16_t(A + 2) >> 8));
            line("cpu.s--;");
            line(fmt("cpu_write(uint16_t(0x0100 | cpu.s), 0x%02X, 0);", uint16_t(A + 2) & 0xFF));
            line("cpu.s--;");
            std::string hi = operand(uint16_t(A + 2), 5, "b2");
            if (src.is_known(uint16_t(A + 1)) && src.is_known(uint16_t(A + 2)))
                go(uint16_t(src.byte(uint16_t(A + 1)) | src.byte(uint16_t(A + 2)) << 8), false);
            else
                line(fmt("cpu.pc = uint16_t(%s | %s << 8); return;", lo.c_str(), hi.c_str()));
            return;
        }
        // Branches.
        static const std::map<std::string, std::string> COND = {
            {"BPL", "!cpu.n"}, {"BMI", "cpu.n"}, {"BVC", "!cpu.v"}, {"BVS", "cpu.v"},
            {"BCC", "!cpu.c"}, {"BCS", "cpu.c"}, {"BNE", "!cpu.z"}, {"BEQ", "cpu.z"},
        };
        const std::string& cond = COND.at(op.mn);
        const uint16_t after = uint16_t(A + 2);
        line(fmt("if (!(%s)) {", cond.c_str()));
        line("    " + rr(uint16_t(A + 1), 5, true) + ";");
        if (src.is_known(uint16_t(A + 1))) {
            go(after, false);
        } else {
            line(fmt("cpu.pc = 0x%04X; return;", after));
        }
        line("}");
        if (src.is_known(uint16_t(A + 1))) {
            const uint16_t target = uint16_t(after + int8_t(src.byte(uint16_t(A + 1))));
            line(rr(uint16_t(A + 1), 1, true) + ";");
            if ((after ^ target) & 0xFF00) {
                line(rr(after, 0, false) + ";");
                line(rr(uint16_t((after & 0xFF00) | (target & 0xFF)), 6, false) + ";");
            } else {
                line(rr(after, 4, false) + ";");
            }
            go(target, false);
        } else {
            line(fmt("const uint8_t off = cpu_read(0x%04X, 1);", uint16_t(A + 1)));
            line(fmt("const uint16_t target = uint16_t(0x%04X + int8_t(off));", after));
            line(fmt("if ((0x%04X ^ target) & 0xFF00) {", after));
            line("    " + rr(after, 0, false) + ";");
            line(fmt("    cpu_read(uint16_t(0x%04X | (target & 0xFF)), 6);", after & 0xFF00));
            line("} else {");
            line("    " + rr(after, 4, false) + ";");
            line("}");
            line("cpu.pc = target; return;");
        }
    }
};

// ---- discovery of instruction starts ---------------------------------------

// Follows fall-through, branches, JMP and JSR inside [lo, hi]; other targets
// are reported through `outside`.
void discover(uint16_t lo, uint16_t hi,
              const std::function<uint8_t(uint16_t)>& byte_at, std::vector<uint16_t> work,
              std::set<uint16_t>* starts, const std::set<uint16_t>& skip, std::vector<uint16_t>* outside,
              bool follow = true) {
    while (!work.empty()) {
        uint16_t a = work.back();
        work.pop_back();
        if (a < lo || a > hi || starts->count(a) || skip.count(a)) continue;
        uint8_t opcode = byte_at(a);
        int len = length_of(opcode);
        if (uint32_t(a) + len - 1 > hi) {
            // The bytes cross the end: interpreted; what follows is elsewhere.
            if (outside) outside->push_back(uint16_t(a + len));
            continue;
        }
        starts->insert(a);
        if (!follow) continue;
        const Op& op = OPS[opcode];
        auto target = [&](uint16_t t) {
            if (t >= lo && t <= hi)
                work.push_back(t);
            else if (outside)
                outside->push_back(t);
        };
        if (is(op, "RTS") || is(op, "RTI") || is(op, "JAM")) continue;
        if (is(op, "JMP")) {
            if (op.mode == ABS) target(uint16_t(byte_at(uint16_t(a + 1)) | byte_at(uint16_t(a + 2)) << 8));
            continue;
        }
        if (is(op, "BRK")) {
            work.push_back(uint16_t(a + 2));
            continue;
        }
        if (is(op, "JSR")) target(uint16_t(byte_at(uint16_t(a + 1)) | byte_at(uint16_t(a + 2)) << 8));
        if (op.mode == REL) target(uint16_t(a + 2 + int8_t(byte_at(uint16_t(a + 1)))));
        work.push_back(uint16_t(a + len));
    }
}

struct Unit {
    unsigned page, slot;
    std::set<uint16_t> starts;
    std::vector<uint16_t> seeds;
    std::set<uint16_t> tried;  // seeds already followed
};

struct Site {
    std::string name;  // empty: none
    uint16_t address;
    unsigned length;
    bool crc_given;
    uint32_t crc;
};

uint32_t crc32(const uint8_t* data, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

struct RamView {
    uint16_t ram;
    uint32_t prg;
    uint16_t length;
    std::set<uint16_t> live;
};

uint32_t fnv1a(const uint8_t* data, size_t n, uint32_t h = 0x811C9DC5u) {
    for (size_t k = 0; k < n; ++k) h = (h ^ data[k]) * 0x01000193u;
    return h;
}

unsigned parse_hex(const std::string& s, const char* what) {
    char* end;
    unsigned long v = std::strtoul(s.c_str(), &end, 16);
    if (s.empty() || *end) die("bad hex value for ", what);
    return unsigned(v);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    std::string rom_path, out_path, name;
    std::vector<std::pair<unsigned, unsigned>> unit_args;
    std::vector<std::pair<unsigned, uint16_t>> entries;
    std::vector<RamView> views;
    std::vector<Site> sites;
    std::set<uint16_t> site_addresses;
    std::set<uint16_t> skip;
    bool entry_units = false;
    bool follow = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value for ", a.c_str());
            return argv[++i];
        };
        if (a == "--rom") {
            rom_path = value();
        } else if (a == "--out") {
            out_path = value();
        } else if (a == "--name") {
            name = value();
        } else if (a == "--unit") {
            auto p = split(value(), ':');
            if (p.size() != 2) die("--unit PP:S");
            unit_args.push_back({parse_hex(p[0], "--unit"), parse_hex(p[1], "--unit")});
        } else if (a == "--entry") {
            auto p = split(value(), ':');
            if (p.size() != 2) die("--entry PP:AAAA");
            entries.push_back({parse_hex(p[0], "--entry"), uint16_t(parse_hex(p[1], "--entry"))});
        } else if (a == "--entries") {
            std::string path = value();
            FILE* f = std::fopen(path.c_str(), "r");
            if (!f) die("cannot read ", path.c_str());
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                unsigned page, address;
                if (std::sscanf(line, "4k:%x:%x", &page, &address) == 2) entries.push_back({page, uint16_t(address)});
            }
            std::fclose(f);
        } else if (a == "--entry-units") {
            entry_units = true;
        } else if (a == "--no-follow") {
            follow = false;
        } else if (a == "--skip") {
            skip.insert(uint16_t(parse_hex(value(), "--skip")));
        } else if (a == "--site") {
            auto p = split(value(), ':');
            if (p.size() < 3 || p.size() > 4) die("--site NAME:AAAA:LEN[:CRC]");
            Site site{p[0] == "-" ? std::string() : p[0], uint16_t(parse_hex(p[1], "--site")),
                      unsigned(std::strtoul(p[2].c_str(), nullptr, 10)), p.size() == 4, 0};
            if (site.length > 16) die("--site signature longer than 16 bytes");
            if (site.crc_given) site.crc = parse_hex(p[3], "--site");
            sites.push_back(site);
            site_addresses.insert(site.address);
        } else if (a == "--ramview") {
            auto p = split(value(), ':');
            if (p.size() < 3 || p.size() > 4) die("--ramview RAM:PRGOFF:LEN[:LIVE,...]");
            RamView v{uint16_t(parse_hex(p[0], "ram")), parse_hex(p[1], "prg"), uint16_t(parse_hex(p[2], "len")), {}};
            if (p.size() == 4)
                for (auto& l : split(p[3], ',')) v.live.insert(uint16_t(parse_hex(l, "live")));
            views.push_back(v);
        } else {
            die("unknown option ", a.c_str());
        }
    }
    if (rom_path.empty() || out_path.empty()) die("usage: --rom X.nes --out module.cpp [...]");

    FILE* f = std::fopen(rom_path.c_str(), "rb");
    if (!f) die("cannot read ", rom_path.c_str());
    std::vector<uint8_t> image;
    int c;
    while ((c = std::fgetc(f)) != EOF) image.push_back(uint8_t(c));
    std::fclose(f);
    if (image.size() < 16 || std::memcmp(image.data(), "NES\x1A", 4) != 0) die("not an iNES image");
    const size_t prg_size = size_t(image[4]) * 16384;
    const size_t prg_at = 16 + ((image[6] & 4) ? 512 : 0);
    if (image.size() < prg_at + prg_size || prg_size == 0) die("truncated PRG ROM");
    const uint8_t* prg = image.data() + prg_at;
    const unsigned pages = unsigned(prg_size / 4096);
    const unsigned mapper = (image[6] >> 4) | (image[7] & 0xF0);
    // Boards whose registers reach into $6000-$7FFF: every write from $4020
    // on may switch a bank there.
    const bool regs_6000 = mapper == 16 || mapper == 34 || mapper == 41 || mapper == 80 || mapper == 82 ||
                           mapper == 207 || mapper == 552;

    for (const Site& site : sites)
        if (site.address >= 0x8000)
            entries.push_back({unsigned(((size_t(site.address) - 0x8000) % prg_size) >> 12), site.address});

    std::vector<Unit> units;
    if (unit_args.empty() && !entry_units) {
        for (unsigned s = 0; s < 8; ++s) units.push_back({s % pages, s, {}, {}, {}});
    } else {
        std::set<std::pair<unsigned, unsigned>> made;
        auto add_unit = [&](unsigned p, unsigned s) {
            if (p >= pages || p >= 128 || s >= 8) die("unit out of range");
            if (made.insert({p, s}).second) units.push_back({p, s, {}, {}, {}});
        };
        for (auto& [p, s] : unit_args) add_unit(p, s);
        if (entry_units)
            for (auto& [p, a] : entries)
                if (a >= 0x8000 && p < pages && p < 128) add_unit(p, (a >> 12) & 7);
    }

    // Seeds: the vectors (read through every unit at slot 7) and the given
    // entries. A vector target in another slot seeds that slot's unit when the
    // slot holds one page only.
    auto slot_units = [&](unsigned slot) {
        return std::count_if(units.begin(), units.end(), [&](const Unit& x) { return x.slot == slot; });
    };
    for (Unit& u : units) {
        if (u.slot != 7) continue;
        for (unsigned v = 0xFFFA; v < 0xFFFF; v += 2) {
            const uint8_t* b = prg + size_t(u.page) * 4096 + (v & 0xFFF);
            uint16_t t = uint16_t(b[0] | b[1] << 8);
            if (t < 0x8000) continue;
            unsigned slot = (t >> 12) & 7;
            if (slot == 7)
                u.seeds.push_back(t);
            else if (slot_units(slot) == 1)
                for (Unit& w : units)
                    if (w.slot == slot) w.seeds.push_back(t);
        }
    }
    for (Unit& u : units)
        for (auto& [p, a] : entries)
            if (p == u.page && a >= 0x8000 && ((a >> 12) & 7) == u.slot) u.seeds.push_back(a);
    // Recursive pass per unit; targets in another slot seed the units there
    // when that slot holds one page only (a fixed bank). Repeat to a fixpoint.
    for (bool changed = true; changed;) {
        changed = false;
        for (Unit& u : units) {
            uint16_t lo = uint16_t(0x8000 + u.slot * 0x1000), hi = uint16_t(lo + 0xFFF);
            const uint8_t* bytes = prg + size_t(u.page) * 4096;
            std::vector<uint16_t> outside;
            size_t before = u.starts.size();
            discover(lo, hi, [&](uint16_t a) { return bytes[a & 0xFFF]; }, u.seeds, &u.starts, skip, &outside,
                     follow);
            u.seeds.clear();
            if (u.starts.size() != before) changed = true;
            for (uint16_t t : outside) {
                if (t < 0x8000) continue;
                unsigned slot = (t >> 12) & 7;
                if (slot_units(slot) != 1) continue;
                for (Unit& w : units)
                    if (w.slot == slot && w.tried.insert(t).second) {
                        w.seeds.push_back(t);
                        changed = true;
                    }
            }
        }
    }

    std::string out;
    out += "// Generated by ferl_translate from a test program. Do not edit.\n";
    out += "#include \"native/gen_cycle.h\"\n#include \"native/module.h\"\n#include \"native/native_entry.h\"\n\n";
    out += "#pragma GCC diagnostic ignored \"-Wunused-label\"\n\n";

    std::map<std::pair<unsigned, unsigned>, std::string> rows;
    size_t total_starts = 0;
    for (const Unit& u : units) {
        if (u.starts.empty()) continue;
        total_starts += u.starts.size();
        Source src;
        src.slot_base = uint16_t(0x8000 + u.slot * 0x1000);
        src.slot_bytes = prg + size_t(u.page) * 4096;
        src.regs_6000 = regs_6000;
        src.sites = &site_addresses;
        std::string ns = fmt("unit_b%02X_s%u", u.page, u.slot);
        out += fmt("namespace %s {\n\n", ns.c_str());
        uint8_t bits[512] = {};
        bool has_page[4] = {};
        for (uint16_t a : u.starts) {
            bits[(a & 0xFFF) >> 3] |= uint8_t(1u << (a & 7));
            has_page[(a & 0xFFF) >> 10] = true;
        }
        for (unsigned p = 0; p < 4; ++p) {
            if (!has_page[p]) continue;
            uint16_t first = uint16_t(src.slot_base + p * 0x400);
            std::set<uint16_t> cases;
            for (uint16_t a : u.starts)
                if ((a & 0xFC00) == first) cases.insert(a);
            Emitter e{src, "", cases};
            out += fmt("void chunk_s%u_%04X() {\n    switch (cpu.pc) {\n", u.slot, first);
            for (uint16_t a : cases) out += fmt("        case 0x%04X: goto L_%04X;\n", a, a);
            out += "        default: return;\n    }\n";
            for (uint16_t a : cases) e.instruction(a);
            out += e.out + "}\n\n";
        }
        out += "}  // namespace\n\n";
        out += fmt("extern const uint8_t cyc_bits_b%02X_s%u[512];\nconst uint8_t cyc_bits_b%02X_s%u[512] = {", u.page,
                   u.slot, u.page, u.slot);
        for (unsigned k = 0; k < 512; ++k) out += fmt("%s%u", k == 0 ? "\n    " : k % 32 ? "," : ",\n    ", bits[k]);
        out += "\n};\n";
        out += fmt("extern const cyc_chunk_fn cyc_chunks_b%02X_s%u[4];\nconst cyc_chunk_fn cyc_chunks_b%02X_s%u[4] = {",
                   u.page, u.slot, u.page, u.slot);
        for (unsigned p = 0; p < 4; ++p)
            out += has_page[p] ? fmt("%s::chunk_s%u_%04X, ", ns.c_str(), u.slot, src.slot_base + p * 0x400)
                               : std::string("nullptr, ");
        out += "};\n\n";
        rows[{u.page, u.slot}] = fmt("{cyc_bits_b%02X_s%u, cyc_chunks_b%02X_s%u}", u.page, u.slot, u.page, u.slot);
    }

    // RAM views.
    for (size_t n = 0; n < views.size(); ++n) {
        const RamView& v = views[n];
        if (v.prg + v.length > prg_size) die("--ramview image outside PRG ROM");
        auto image_byte = [&](uint16_t a) { return prg[v.prg + (a - v.ram)]; };
        const uint16_t lo = v.ram, hi = uint16_t(v.ram + v.length - 1);
        std::set<uint16_t> starts;
        discover(lo, hi, image_byte, {lo}, &starts, skip, nullptr);
        Source src;
        src.view = true;
        std::vector<std::pair<uint16_t, uint16_t>> runs;
        std::vector<uint8_t> expected;
        for (uint16_t a : starts) {
            int len = length_of(image_byte(a));
            for (int k = 0; k < len; ++k) {
                uint16_t b = uint16_t(a + k);
                if (k > 0 && v.live.count(b)) continue;
                src.known[b] = image_byte(b);
            }
        }
        for (auto& [a, b] : src.known) {
            if (!runs.empty() && runs.back().first + runs.back().second == a)
                runs.back().second++;
            else
                runs.push_back({a, 1});
            expected.push_back(b);
        }
        Emitter e{src, "", starts};
        out += fmt("namespace {\nvoid rv%zu() {\n    switch (cpu.pc) {\n", n);
        for (uint16_t a : starts) out += fmt("        case 0x%04X: goto L_%04X;\n", a, a);
        out += "        default: return;\n    }\n";
        for (uint16_t a : starts) e.instruction(a);
        out += e.out + "}\n";
        out += fmt("const uint16_t E%zu[] = {", n);
        for (uint16_t a : starts) out += fmt("0x%04X, ", a);
        out += "};\n";
        out += fmt("const cyc_ram_range R%zu[] = {", n);
        for (auto& [a, l] : runs) out += fmt("{0x%04X, %u}, ", a, l);
        out += "};\n";
        out += fmt("const uint8_t B%zu[] = {", n);
        for (uint8_t b : expected) out += fmt("0x%02X, ", b);
        out += "};\n}  // namespace\n";
        uint32_t hash = fnv1a(expected.data(), expected.size());
        uint32_t img = fnv1a(prg + v.prg, v.length, v.ram);
        out += fmt("const cyc_ram_view cyc_rv%zu = {rv%zu, E%zu, R%zu, B%zu, %zu, %zu, 0x%08X, 0x%08X};\n\n", n, n, n, n,
                   n, starts.size(), runs.size(), hash, img);
    }

    // Constants and tables.
    out += fmt("const char* const cyc_native_program_name = %s;\n",
               name.empty() ? "nullptr" : ("\"" + name + "\"").c_str());
    out += "const char* const cyc_native_display_name = nullptr;\n";
    out += fmt("const uint32_t cyc_native_prg_hash = 0x%08X;\n", fnv1a(prg, prg_size));
    out += "const uint32_t cyc_native_cart_hash = 0;\n";
    out += "const uint8_t cyc_native_console = 0;\n";
    out += "const uint32_t cyc_native_fds_bios_crc32 = 0;\n";
    out += "const char* const cyc_native_fds_bios_path = nullptr;\n";
    out += "const char* const cyc_native_fds_image_path = nullptr;\n";
    out += "const char* const cyc_native_fds_hle = nullptr;\n";
    out += fmt("const cyc_ram_view* const cyc_native_ram_views[%zu] = {", views.empty() ? size_t(1) : views.size());
    if (views.empty()) out += "nullptr";
    for (size_t n = 0; n < views.size(); ++n) out += fmt("&cyc_rv%zu, ", n);
    out += "};\n";
    out += fmt("const uint32_t cyc_native_ram_view_count = %zu;\n", views.size());
    if (sites.empty()) {
        out += "const cyc_hook_site cyc_native_hook_sites[1] = {};\n";
    } else {
        out += fmt("const cyc_hook_site cyc_native_hook_sites[%zu] = {\n", sites.size());
        for (Site& site : sites) {
            if (!site.crc_given) {
                std::vector<uint8_t> code;
                for (unsigned k = 0; k < site.length; ++k)
                    code.push_back(prg[(size_t(uint16_t(site.address + k)) - 0x8000) % prg_size]);
                site.crc = crc32(code.data(), code.size());
            }
            out += fmt("    {%s, 0x%04X, %u, 0, 0x%08X},\n",
                       site.name.empty() ? "nullptr" : ("\"" + site.name + "\"").c_str(), site.address, site.length,
                       site.crc);
        }
        out += "};\n";
    }
    out += fmt("const uint32_t cyc_native_hook_site_count = %zu;\n\n", sites.size());
    out += "const cyc_native_view VIEWS[CYC_NATIVE_PAGES][CYC_NATIVE_SLOTS] = {\n";
    unsigned last_page = 0;
    for (auto& [key, row] : rows) last_page = std::max(last_page, key.first);
    for (unsigned p = 0; !rows.empty() && p <= last_page; ++p) {
        out += "    {";
        for (unsigned s = 0; s < 8; ++s) {
            auto it = rows.find({p, s});
            out += it != rows.end() ? it->second : std::string("{nullptr, nullptr}");
            out += s < 7 ? ", " : "";
        }
        out += "},\n";
    }
    out += "};\n";

    FILE* o = std::fopen(out_path.c_str(), "w");
    if (!o || std::fwrite(out.data(), 1, out.size(), o) != out.size() || std::fclose(o) != 0)
        die("cannot write ", out_path.c_str());
    std::printf("ferl_translate: %s: %zu instruction starts in %zu units, %zu RAM views\n", rom_path.c_str(),
                total_starts, rows.size(), views.size());
    return 0;
}
