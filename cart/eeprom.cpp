// Serial EEPROM state machine (X24C01 / 24C02).
//
// States: 0 idle, 1 control byte, 2 word address, 3 write data,
// 4 acknowledge, 5 send data, 6 wait for the master's acknowledge.
#include "cart/eeprom.h"

namespace {

enum : uint8_t {
    EE_IDLE = 0,
    EE_CONTROL = 1,
    EE_ADDRESS = 2,
    EE_WRITE = 3,
    EE_ACK = 4,
    EE_SEND = 5,
    EE_MASTER_ACK = 6,
};

// Pulls the line low while the current bit of the addressed byte is 0.
inline uint8_t data_bit_low(const nes_eeprom* e, unsigned bit) {
    return ((e->data[e->address] >> bit) & 1) ? 0 : 1;
}

}  // namespace

bool nes_eeprom_commit(nes_eeprom* e, uint64_t cycle) {
    if (e->commit_cycle == 0) return false;
    if (e->commit_cycle > cycle) return true;
    for (unsigned k = 0; k < 4; ++k)
        if (e->pending & (1u << k)) e->data[(e->page_base + k) & 0xFF] = e->page[k];
    e->commit_cycle = 0;
    e->pending = 0;
    return false;
}

void nes_eeprom_received(nes_eeprom* e) {
    switch (e->state) {
    case EE_CONTROL:
        if (e->size == 128) {
            // X24C01: seven address bits and the direction in one byte.
            e->address = uint8_t(e->shift >> 1);
            e->next_state = (e->shift & 1) ? EE_SEND : EE_WRITE;
        } else if ((e->shift & 0xFE) == 0xA0) {
            e->next_state = (e->shift & 1) ? EE_SEND : EE_ADDRESS;
        } else {
            e->next_state = EE_IDLE;  // not this device: no acknowledge
        }
        break;
    case EE_ADDRESS:
        e->address = e->shift;
        e->next_state = EE_WRITE;
        break;
    case EE_WRITE: {
        // Bytes collect in a four-byte page; the address wraps inside it.
        const uint8_t k = e->address & 3;
        e->page_base = e->address & 0xFC;
        e->page[k] = e->shift;
        e->pending |= uint8_t(1u << k);
        e->address = uint8_t(e->page_base | ((e->address + 1) & 3));
        e->next_state = EE_WRITE;
        break;
    }
    default:
        break;
    }
    e->state = EE_ACK;
    e->ack_phase = 0;
    e->bit_count = 0;
}

void nes_eeprom_lines(nes_eeprom* e, uint8_t scl, uint8_t sda, uint64_t cycle) {
    if (e->size == 0) return;
    scl = scl ? 1 : 0;
    sda = sda ? 1 : 0;
    if (!nes_eeprom_commit(e, cycle)) {
        if (scl) {
            if (!e->scl) {
                // Rising clock edge: the bit on the line is valid.
                switch (e->state) {
                case EE_CONTROL:
                case EE_ADDRESS:
                case EE_WRITE:
                    e->shift = uint8_t((e->shift << 1) | sda);
                    if (++e->bit_count == 8) nes_eeprom_received(e);
                    break;
                case EE_ACK:
                    if (e->ack_phase == 1) e->ack_phase = 2;
                    break;
                case EE_SEND:
                    e->bit_count++;
                    break;
                case EE_MASTER_ACK:
                    e->next_state = sda ? EE_IDLE : EE_SEND;
                    e->ack_phase = 1;
                    break;
                default:
                    break;
                }
            } else if (sda != e->sda && !e->out) {
                if (sda) {
                    // Stop: a collected page is written after the write time.
                    e->state = EE_IDLE;
                    if (e->pending) e->commit_cycle = cycle + EEPROM_WRITE_CYCLES;
                } else {
                    // Start.
                    e->state = EE_CONTROL;
                    e->pending = 0;
                    e->bit_count = 0;
                    e->shift = 0;
                }
            }
        } else if (e->scl) {
            // Falling clock edge: the device changes what it drives.
            switch (e->state) {
            case EE_MASTER_ACK:
                if (e->ack_phase != 0) {
                    e->state = e->next_state;
                    e->bit_count = 0;
                    e->out = e->state == EE_SEND ? data_bit_low(e, 7) : 0;
                }
                break;
            case EE_SEND:
                if (e->bit_count >= 8) {
                    e->address = uint8_t((e->address + 1) & (e->size - 1));
                    e->out = 0;
                    e->state = EE_MASTER_ACK;
                    e->ack_phase = 0;
                } else {
                    e->out = data_bit_low(e, 7u - e->bit_count);
                }
                break;
            case EE_ACK:
                if (e->ack_phase == 2) {
                    e->out = 0;
                    e->state = e->next_state;
                    e->bit_count = 0;
                    if (e->state == EE_SEND) e->out = data_bit_low(e, 7);
                } else if (e->ack_phase == 0) {
                    e->out = e->next_state != EE_IDLE ? 1 : 0;
                    e->ack_phase = 1;
                }
                break;
            default:
                break;
            }
        }
    }
    e->scl = scl;
    e->sda = sda;
}
