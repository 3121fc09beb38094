package com.corvane.tools.maven;

import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermission;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;
import java.util.zip.GZIPOutputStream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

/**
 * The archive a user downloads: an installation under one top directory, as a zip file for
 * Windows or a gzip-compressed POSIX tar file for Linux that keeps each file's permissions
 * (the launcher copies' run bits) and symbolic links. The archive is written beside its name
 * and renamed into place, so a failed build leaves no half archive.
 */
final class ArchiveWriter {

    private static final int BLOCK = 512;

    private ArchiveWriter() {
    }

    static void write(Path installation, String top, Path archive, boolean zip) throws IOException {
        Path partial = archive.resolveSibling(archive.getFileName() + ".part");
        try (OutputStream file = new BufferedOutputStream(Files.newOutputStream(partial))) {
            List<Path> entries = entries(installation);
            if (zip) {
                writeZip(installation, entries, top, file);
            } else {
                writeTarGz(installation, entries, top, file);
            }
        } catch (IOException e) {
            Files.deleteIfExists(partial);
            throw e;
        }
        Files.move(partial, archive, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }

    /** Every file and directory below the installation, in a fixed order, parents first. */
    private static List<Path> entries(Path installation) throws IOException {
        try (Stream<Path> walk = Files.walk(installation)) {
            return walk.filter(p -> !p.equals(installation)).sorted().toList();
        }
    }

    private static String entryName(Path installation, Path path, String top) {
        StringBuilder name = new StringBuilder(top);
        for (Path part : installation.relativize(path)) {
            name.append('/').append(part);
        }
        return name.toString();
    }

    private static void writeZip(Path installation, List<Path> entries, String top, OutputStream file)
            throws IOException {
        try (ZipOutputStream zip = new ZipOutputStream(file, StandardCharsets.UTF_8)) {
            zip.putNextEntry(new ZipEntry(top + "/"));
            zip.closeEntry();
            for (Path path : entries) {
                boolean directory = Files.isDirectory(path);
                ZipEntry entry = new ZipEntry(entryName(installation, path, top) + (directory ? "/" : ""));
                entry.setLastModifiedTime(Files.getLastModifiedTime(path));
                zip.putNextEntry(entry);
                if (!directory) {
                    Files.copy(path, zip);
                }
                zip.closeEntry();
            }
        }
    }

    private static void writeTarGz(Path installation, List<Path> entries, String top, OutputStream file)
            throws IOException {
        try (GZIPOutputStream gzip = new GZIPOutputStream(file, 1 << 16)) {
            writeTarEntry(gzip, installation, top + "/");
            for (Path path : entries) {
                boolean directory = Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS);
                writeTarEntry(gzip, path, entryName(installation, path, top) + (directory ? "/" : ""));
            }
            gzip.write(new byte[2 * BLOCK]);
        }
    }

    private static void writeTarEntry(OutputStream out, Path path, String name) throws IOException {
        boolean link = Files.isSymbolicLink(path);
        boolean directory = !link && Files.isDirectory(path);
        String linkName = link ? Files.readSymbolicLink(path).toString() : "";
        long size = link || directory ? 0 : Files.size(path);
        int mode = link ? 0777 : mode(path);
        long mtime = Files.getLastModifiedTime(path, LinkOption.NOFOLLOW_LINKS).toMillis() / 1000;
        byte[] nameBytes = name.getBytes(StandardCharsets.UTF_8);
        byte[] linkBytes = linkName.getBytes(StandardCharsets.UTF_8);
        String[] split = splitUstarName(nameBytes);
        if (split == null || linkBytes.length > 100) {
            // A name that does not fit the ustar fields goes in a POSIX extended header first.
            StringBuilder records = new StringBuilder();
            if (split == null) {
                records.append(paxRecord("path", name));
            }
            if (linkBytes.length > 100) {
                records.append(paxRecord("linkpath", linkName));
            }
            byte[] pax = records.toString().getBytes(StandardCharsets.UTF_8);
            out.write(header("PaxHeader", "", 0644, pax.length, mtime, 'x', ""));
            out.write(pax);
            pad(out, pax.length);
            if (split == null) {
                split = new String[] {"", truncate(name)};
            }
            if (linkBytes.length > 100) {
                linkName = truncate(linkName);
            }
        }
        out.write(header(split[1], split[0], mode, size, mtime, link ? '2' : directory ? '5' : '0', linkName));
        if (size > 0) {
            Files.copy(path, out);
            pad(out, size);
        }
    }

    private static int mode(Path path) throws IOException {
        Set<PosixFilePermission> permissions;
        try {
            permissions = Files.getPosixFilePermissions(path);
        } catch (UnsupportedOperationException e) {
            return Files.isDirectory(path) ? 0755 : Files.isExecutable(path) ? 0755 : 0644;
        }
        int mode = 0;
        for (PosixFilePermission permission : permissions) {
            mode |= 1 << (8 - permission.ordinal());
        }
        return mode;
    }

    /** {prefix, name} for the ustar fields, or null when the name does not fit them. */
    private static String[] splitUstarName(byte[] name) {
        String text = new String(name, StandardCharsets.UTF_8);
        if (name.length <= 100) {
            return new String[] {"", text};
        }
        for (int i = text.indexOf('/'); i >= 0; i = text.indexOf('/', i + 1)) {
            String prefix = text.substring(0, i);
            String rest = text.substring(i + 1);
            int prefixLength = prefix.getBytes(StandardCharsets.UTF_8).length;
            int restLength = rest.getBytes(StandardCharsets.UTF_8).length;
            if (prefixLength <= 155 && restLength <= 100 && restLength > 0) {
                return new String[] {prefix, rest};
            }
        }
        return null;
    }

    /** A record of an extended header: its length in bytes, itself included, then key=value. */
    private static String paxRecord(String key, String value) {
        int body = (" " + key + "=" + value + "\n").getBytes(StandardCharsets.UTF_8).length;
        int length = body + String.valueOf(body).length();
        if (String.valueOf(length).length() != String.valueOf(body).length()) {
            length++;
        }
        return length + " " + key + "=" + value + "\n";
    }

    private static String truncate(String text) {
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        return bytes.length <= 100 ? text : new String(bytes, 0, 100, StandardCharsets.US_ASCII);
    }

    private static byte[] header(String name, String prefix, int mode, long size, long mtime, char type,
            String linkName) {
        byte[] header = new byte[BLOCK];
        put(header, 0, 100, name.getBytes(StandardCharsets.UTF_8));
        putOctal(header, 100, 8, mode);
        putOctal(header, 108, 8, 0);
        putOctal(header, 116, 8, 0);
        putOctal(header, 124, 12, size);
        putOctal(header, 136, 12, mtime);
        header[156] = (byte) type;
        put(header, 157, 100, linkName.getBytes(StandardCharsets.UTF_8));
        put(header, 257, 6, "ustar\0".getBytes(StandardCharsets.US_ASCII));
        put(header, 263, 2, "00".getBytes(StandardCharsets.US_ASCII));
        put(header, 265, 32, "root".getBytes(StandardCharsets.US_ASCII));
        put(header, 297, 32, "root".getBytes(StandardCharsets.US_ASCII));
        put(header, 345, 155, prefix.getBytes(StandardCharsets.UTF_8));
        // The checksum is counted with its own field as spaces.
        for (int i = 148; i < 156; i++) {
            header[i] = ' ';
        }
        long sum = 0;
        for (byte b : header) {
            sum += b & 0xff;
        }
        byte[] digits = String.format("%06o", sum).getBytes(StandardCharsets.US_ASCII);
        System.arraycopy(digits, 0, header, 148, 6);
        header[154] = 0;
        header[155] = ' ';
        return header;
    }

    private static void put(byte[] header, int at, int length, byte[] value) {
        System.arraycopy(value, 0, header, at, Math.min(length, value.length));
    }

    /** An octal number filling its field but the last byte, which ends it. */
    private static void putOctal(byte[] header, int at, int length, long value) {
        String digits = Long.toOctalString(value);
        if (digits.length() > length - 1) {
            throw new IllegalArgumentException("a value too large for a tar header: " + value);
        }
        String padded = "0".repeat(length - 1 - digits.length()) + digits;
        put(header, at, length - 1, padded.getBytes(StandardCharsets.US_ASCII));
    }

    private static void pad(OutputStream out, long size) throws IOException {
        int rest = (int) (size % BLOCK);
        if (rest != 0) {
            out.write(new byte[BLOCK - rest]);
        }
    }
}
