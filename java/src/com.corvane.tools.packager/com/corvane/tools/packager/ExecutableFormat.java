package com.corvane.tools.packager;

import com.corvane.tools.packager.ImagePlatform.Platform;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Which system and processor a program or library is built for, from its file header: an
 * ELF file's e_machine (Linux), a PE file's machine (Windows), a 64-bit Mach-O file's CPU
 * type (macOS). Nothing else of the file is read.
 */
final class ExecutableFormat {

    /** A recognised file: its format's name, the platform, and whether it is a library. */
    record Binary(String format, Platform platform, boolean library) {
    }

    /** Enough for every header read here: ELF 64 bytes, PE up to its COFF header. */
    private static final int HEADER_BYTES = 4096;

    private static final int ELF_OSABI_NONE = 0;
    private static final int ELF_OSABI_LINUX = 3;
    private static final int ELF_TYPE_EXEC = 2;
    private static final int ELF_TYPE_DYN = 3;
    private static final int ELF_MACHINE_X86 = 3;
    private static final int ELF_MACHINE_ARM = 40;
    private static final int ELF_MACHINE_X86_64 = 62;
    private static final int ELF_MACHINE_AARCH64 = 183;
    private static final int ELF_MACHINE_RISCV = 243;

    private static final int PE_MACHINE_I386 = 0x14c;
    private static final int PE_MACHINE_ARMNT = 0x1c4;
    private static final int PE_MACHINE_AMD64 = 0x8664;
    private static final int PE_MACHINE_ARM64 = 0xaa64;
    private static final int PE_CHARACTERISTIC_DLL = 0x2000;

    private static final int MACHO_MAGIC_64 = 0xfeedfacf;
    private static final int MACHO_CPU_X86_64 = 0x01000007;
    private static final int MACHO_CPU_ARM64 = 0x0100000c;

    private ExecutableFormat() {
    }

    /** The file's format and platform, or null when it is none of ELF, PE and Mach-O. */
    static Binary read(Path file) throws IOException {
        byte[] header;
        try (InputStream in = Files.newInputStream(file)) {
            header = in.readNBytes(HEADER_BYTES);
        }
        ByteBuffer bytes = ByteBuffer.wrap(header);
        if (header.length >= 20 && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F') {
            return elf(bytes);
        }
        if (header.length >= 64 && header[0] == 'M' && header[1] == 'Z') {
            return pe(bytes);
        }
        if (header.length >= 16) {
            bytes.order(ByteOrder.LITTLE_ENDIAN);
            if (bytes.getInt(0) == MACHO_MAGIC_64) {
                return macho(bytes);
            }
            bytes.order(ByteOrder.BIG_ENDIAN);
            if (bytes.getInt(0) == MACHO_MAGIC_64) {
                return macho(bytes);
            }
        }
        return null;
    }

    private static Binary elf(ByteBuffer bytes) {
        // EI_DATA: 1 little-endian, 2 big-endian; e_type at 16, e_machine at 18 in both classes.
        bytes.order(bytes.get(5) == 2 ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN);
        int osAbi = bytes.get(7) & 0xff;
        int type = bytes.getShort(16) & 0xffff;
        int machine = bytes.getShort(18) & 0xffff;
        String system = osAbi == ELF_OSABI_NONE || osAbi == ELF_OSABI_LINUX ? ImagePlatform.LINUX
                : "ELF OS ABI " + osAbi;
        String processor = switch (machine) {
            case ELF_MACHINE_X86_64 -> ImagePlatform.X86_64;
            case ELF_MACHINE_AARCH64 -> ImagePlatform.AARCH64;
            case ELF_MACHINE_X86 -> "x86";
            case ELF_MACHINE_ARM -> "arm";
            case ELF_MACHINE_RISCV -> "riscv";
            default -> "ELF machine " + machine;
        };
        // A PIE program is ELF type DYN as a library is; only a relocatable or core file is neither.
        boolean library = type != ELF_TYPE_EXEC && type != ELF_TYPE_DYN;
        return new Binary("ELF", new Platform(system, processor), library);
    }

    private static Binary pe(ByteBuffer bytes) {
        bytes.order(ByteOrder.LITTLE_ENDIAN);
        long offset = bytes.getInt(0x3c) & 0xffffffffL;
        // The PE signature, then the COFF header: machine (2 bytes) ... characteristics at 18.
        if (offset + 24 > bytes.capacity() || bytes.getInt((int) offset) != 0x00004550) {
            return null;
        }
        int machine = bytes.getShort((int) offset + 4) & 0xffff;
        int characteristics = bytes.getShort((int) offset + 22) & 0xffff;
        String processor = switch (machine) {
            case PE_MACHINE_AMD64 -> ImagePlatform.X86_64;
            case PE_MACHINE_ARM64 -> ImagePlatform.AARCH64;
            case PE_MACHINE_I386 -> "x86";
            case PE_MACHINE_ARMNT -> "arm";
            default -> String.format("PE machine 0x%x", machine);
        };
        return new Binary("PE", new Platform(ImagePlatform.WINDOWS, processor),
                (characteristics & PE_CHARACTERISTIC_DLL) != 0);
    }

    private static Binary macho(ByteBuffer bytes) {
        int cpu = bytes.getInt(4);
        String processor = switch (cpu) {
            case MACHO_CPU_X86_64 -> ImagePlatform.X86_64;
            case MACHO_CPU_ARM64 -> ImagePlatform.AARCH64;
            default -> String.format("Mach-O CPU 0x%x", cpu);
        };
        // File type at 12: 1 object, 2 executable, 6 dynamic library.
        return new Binary("Mach-O", new Platform(ImagePlatform.MACOS, processor), bytes.getInt(12) != 2);
    }
}
