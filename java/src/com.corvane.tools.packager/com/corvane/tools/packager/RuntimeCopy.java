package com.corvane.tools.packager;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.EnumSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The copy of a runtime image that an installation is made of, judged as a whole before
 * anything is read from its files or written: what the installation ships is the packaging
 * user's and writable by nobody else, whoever owned the runtime it was copied from.
 * <ul>
 * <li>directories and regular files are copied, owned by the user who packages, with their
 *     modes less group and other write (set-user-ID, set-group-ID and sticky bits are not
 *     copied) and their modification times;
 * <li>a link whose text leads, through the runtime's own directories, to a name inside the
 *     runtime is copied as that link;
 * <li>any other link is followed: what it names inside the runtime is copied as the file or
 *     directory it is; what it names outside (a distribution's JDK links its conf/ files into
 *     /etc) is copied only when it passes the rule for a runtime's own files, a regular file or
 *     directory owned by root or the packaging user and writable by nobody else, in
 *     directories that are root's or the user's and writable by nobody else unless sticky;
 *     a link that names nothing is left out with a note;
 * <li>a FIFO, a socket or a device anywhere refuses the packaging, before any file is opened.
 * </ul>
 */
final class RuntimeCopy {

    private enum Kind { DIRECTORY, FILE, LINK }

    /**
     * One entry of the copy: its name below the installation ('/' separators, "" for the
     * installation itself), what it is, the real path it is copied from (or the text of a
     * link kept as one), and the permissions and time it gets.
     */
    private record Entry(String name, Kind kind, Path source, String linkText,
            Set<PosixFilePermission> permissions, FileTime modified) {
    }

    private static final int GROUP_OR_OTHER_WRITE = 0022;
    private static final int STICKY = 01000;
    private static final int COPY_BUFFER_BYTES = 1 << 20;
    /** The file types of a stat mode. */
    private static final int FILE_TYPE = 0170000;
    private static final int FIFO = 0010000;
    private static final int CHARACTER_DEVICE = 0020000;
    private static final int BLOCK_DEVICE = 0060000;
    private static final int SOCKET = 0140000;

    /** The real path of the runtime. */
    private final Path root;
    private final boolean posix;
    private final UserPrincipal user;
    /** Directories before what they hold. */
    private final List<Entry> entries = new ArrayList<>();
    private final List<String> problems = new ArrayList<>();
    final List<String> notes = new ArrayList<>();
    /** The real directories being copied, from the runtime down, to refuse a link to one of them. */
    private final Deque<Path> copying = new ArrayDeque<>();

    private RuntimeCopy(Path root) {
        this.root = root;
        this.posix = Files.getFileAttributeView(root, PosixFileAttributeView.class) != null;
        UserPrincipal self = null;
        try {
            self = FileSystems.getDefault().getUserPrincipalLookupService()
                    .lookupPrincipalByName(System.getProperty("user.name"));
        } catch (IOException | UnsupportedOperationException e) {
            // Only root's files pass then.
        }
        this.user = self;
    }

    /**
     * Judges the tree of the runtime at its real path {@code root}: refuses with every
     * problem at once, else returns the copy to make.
     */
    static RuntimeCopy judge(Path root) throws Packager.Refusal {
        RuntimeCopy copy = new RuntimeCopy(root);
        try {
            copy.directory(root, "", false);
        } catch (IOException e) {
            throw new Packager.Refusal("cannot read the runtime " + root + ": " + e);
        }
        Packager.refuseAll(copy.problems);
        return copy;
    }

    /** Makes the copy at {@code home}, which must not exist. */
    void copyInto(Path home) throws IOException {
        for (Entry entry : entries) {
            Path target = entry.name.isEmpty() ? home : home.resolve(entry.name);
            switch (entry.kind) {
                case DIRECTORY -> Files.createDirectory(target);
                case LINK -> Files.createSymbolicLink(target, target.getFileSystem().getPath(entry.linkText));
                case FILE -> copyFile(entry.source, target);
            }
            if (entry.kind == Kind.FILE) {
                finish(target, entry);
            }
        }
        // Directories last, deepest first: until then each must take what is copied into it.
        for (int i = entries.size() - 1; i >= 0; i--) {
            Entry entry = entries.get(i);
            if (entry.kind == Kind.DIRECTORY) {
                finish(entry.name.isEmpty() ? home : home.resolve(entry.name), entry);
            }
        }
    }

    /**
     * The file's bytes into a new file, never through a link at either end: the target is
     * made new, and the source, judged a regular file, is opened without following a link.
     */
    private void copyFile(Path source, Path target) throws IOException {
        try (SeekableByteChannel in = openSource(source);
                FileChannel out = FileChannel.open(target, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
            if (in instanceof FileChannel file) {
                // The system's own copy where it has one; what is left (a file that grew) below.
                long size = file.size();
                long done = 0;
                for (long moved; done < size && (moved = file.transferTo(done, size - done, out)) > 0; ) {
                    done += moved;
                }
                file.position(done);
            }
            ByteBuffer buffer = ByteBuffer.allocate(COPY_BUFFER_BYTES);
            while (in.read(buffer) >= 0) {
                buffer.flip();
                while (buffer.hasRemaining()) {
                    out.write(buffer);
                }
                buffer.clear();
            }
        }
    }

    /**
     * Opens a file of the copy for reading. One inside the runtime is reached from the
     * runtime's directory one directory at a time, none of them through a link (where the
     * system allows that): the owner of a runtime cannot swap a directory of it for a link
     * to another user's files after the judging.
     */
    private SeekableByteChannel openSource(Path source) throws IOException {
        Set<OpenOption> read = Set.of(StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
        if (!source.startsWith(root) || source.equals(root)) {
            checkRegular(Files.getFileAttributeView(source, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS),
                    source);
            return FileChannel.open(source, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
        }
        Path relative = root.relativize(source);
        DirectoryStream<Path> top = Files.newDirectoryStream(root);
        if (!(top instanceof SecureDirectoryStream<Path> at)) {
            top.close();
            checkRegular(Files.getFileAttributeView(source, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS),
                    source);
            return FileChannel.open(source, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
        }
        try {
            for (int i = 0; i < relative.getNameCount() - 1; i++) {
                SecureDirectoryStream<Path> next = at.newDirectoryStream(relative.getName(i), LinkOption.NOFOLLOW_LINKS);
                at.close();
                at = next;
            }
            Path name = relative.getFileName();
            checkRegular(at.getFileAttributeView(name, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS), source);
            return at.newByteChannel(name, read);
        } finally {
            at.close();
        }
    }

    private static void checkRegular(BasicFileAttributeView view, Path source) throws IOException {
        if (view == null || !view.readAttributes().isRegularFile()) {
            throw new IOException(source + " is no longer a regular file");
        }
    }

    private void finish(Path target, Entry entry) throws IOException {
        if (entry.permissions != null) {
            Files.setPosixFilePermissions(target, entry.permissions);
        }
        Files.setLastModifiedTime(target, entry.modified);
    }

    /** A real directory, copied as {@code name}, and what it holds in name order. */
    private void directory(Path dir, String name, boolean outside) throws IOException {
        entries.add(entry(name, Kind.DIRECTORY, dir, null));
        copying.push(dir);
        List<Path> children = new ArrayList<>();
        try (DirectoryStream<Path> list = Files.newDirectoryStream(dir)) {
            list.forEach(children::add);
        }
        children.sort(null);
        for (Path child : children) {
            String childName = (name.isEmpty() ? "" : name + "/") + child.getFileName();
            BasicFileAttributes attributes = Files.readAttributes(child, BasicFileAttributes.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (attributes.isSymbolicLink()) {
                link(child, childName, outside);
                continue;
            }
            String wrong = outside ? outsideProblem(child, attributes) : kindProblem(child, attributes);
            if (wrong != null) {
                problems.add("the runtime's " + childName + " (" + child + ") " + wrong);
            } else if (attributes.isDirectory()) {
                directory(child, childName, outside);
            } else {
                entries.add(entry(childName, Kind.FILE, child, null));
            }
        }
        copying.pop();
    }

    /**
     * A link of the tree: kept when it stays inside, else copied as what it names when that
     * may be shipped. Inside a directory that a link out of the runtime named, every link is
     * followed and judged as lying outside.
     */
    private void link(Path link, String name, boolean outside) throws IOException {
        String text = Files.readSymbolicLink(link).toString();
        if (!outside && staysInside(link, text)) {
            entries.add(entry(name, Kind.LINK, link, text));
            return;
        }
        Path target;
        try {
            target = link.toRealPath();
        } catch (NoSuchFileException e) {
            notes.add("the runtime's link " + name + " names nothing (" + text + "); it is left out");
            return;
        } catch (IOException e) {
            problems.add("the runtime's link " + name + " (" + link + " -> " + text + ") cannot be followed: " + e);
            return;
        }
        BasicFileAttributes attributes = Files.readAttributes(target, BasicFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS);
        boolean leaves = outside || !target.startsWith(root);
        String wrong = leaves ? outsideProblem(target, attributes) : kindProblem(target, attributes);
        if (wrong == null && leaves) {
            wrong = wayProblem(target.getParent());
        }
        if (wrong == null && attributes.isDirectory()) {
            for (Path dir : copying) {
                if (dir.startsWith(target)) {
                    wrong = "holds the link itself";
                    break;
                }
            }
        }
        if (wrong != null) {
            problems.add("the runtime's link " + name + " (" + link + ") names " + target + ", which " + wrong);
        } else if (attributes.isDirectory()) {
            directory(target, name, leaves);
        } else {
            entries.add(entry(name, Kind.FILE, target, null));
        }
    }

    /**
     * Whether a link's text leads to a name inside the runtime through the runtime's own
     * directories alone: then it names the same in the copy, whose directories are the same.
     */
    private boolean staysInside(Path link, String text) {
        Path given = link.getFileSystem().getPath(text);
        if (given.isAbsolute() || given.getRoot() != null) {
            return false;
        }
        Path at = link.getParent();
        int count = given.getNameCount();
        for (int i = 0; i < count; i++) {
            String part = given.getName(i).toString();
            if (part.equals(".") || part.isEmpty()) {
                continue;
            }
            at = part.equals("..") ? at.getParent() : at.resolve(part);
            if (at == null || !at.startsWith(root)) {
                return false;
            }
            if (i < count - 1 && !Files.isDirectory(at, LinkOption.NOFOLLOW_LINKS)) {
                return false;
            }
        }
        return true;
    }

    /** Why an entry of the tree cannot be copied (not a file, a directory or a link), or null. */
    private String kindProblem(Path path, BasicFileAttributes attributes) throws IOException {
        if (attributes.isRegularFile() || attributes.isDirectory()) {
            return null;
        }
        String kind = "neither a file nor a directory";
        if (posix) {
            int type = (Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS) & FILE_TYPE;
            kind = switch (type) {
                case FIFO -> "a FIFO";
                case SOCKET -> "a socket";
                case CHARACTER_DEVICE, BLOCK_DEVICE -> "a device";
                default -> kind;
            };
        }
        return "is " + kind + ": a runtime image holds files, directories and links";
    }

    /**
     * Why a file or directory outside the runtime that a link names may not be shipped, or
     * null: it must be a regular file or a directory, root's or the packaging user's, and
     * writable by nobody else.
     */
    private String outsideProblem(Path path, BasicFileAttributes attributes) throws IOException {
        String kind = kindProblem(path, attributes);
        if (kind != null) {
            return kind;
        }
        if (!posix) {
            return null;
        }
        Map<String, Object> unix = Files.readAttributes(path, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
        String owner = ownerProblem(path, (Integer) unix.get("uid"));
        if (owner != null) {
            return owner;
        }
        int mode = (Integer) unix.get("mode");
        if ((mode & GROUP_OR_OTHER_WRITE) != 0) {
            return "is writable by " + writers(mode) + " (mode " + Integer.toOctalString(mode & 07777) + ")";
        }
        return null;
    }

    /**
     * Why the directories from {@code dir} up to the root of the file system cannot hold a
     * file the installation ships, or null: each is root's or the packaging user's and
     * writable by nobody else unless it is sticky.
     */
    private String wayProblem(Path dir) throws IOException {
        if (!posix) {
            return null;
        }
        for (Path at = dir; at != null; at = at.getParent()) {
            Map<String, Object> unix = Files.readAttributes(at, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
            String owner = ownerProblem(at, (Integer) unix.get("uid"));
            if (owner != null) {
                return "lies in " + at + ", which " + owner;
            }
            int mode = (Integer) unix.get("mode");
            if ((mode & GROUP_OR_OTHER_WRITE) != 0 && (mode & STICKY) == 0) {
                return "lies in " + at + ", which is writable by " + writers(mode) + " (mode "
                        + Integer.toOctalString(mode & 07777) + ")";
            }
        }
        return null;
    }

    private String ownerProblem(Path path, int uid) throws IOException {
        if (uid == 0) {
            return null;
        }
        UserPrincipal owner = Files.getOwner(path, LinkOption.NOFOLLOW_LINKS);
        if (owner.equals(user)) {
            return null;
        }
        return "is owned by " + owner.getName() + ", neither root nor the user who packages ("
                + System.getProperty("user.name") + ")";
    }

    private static String writers(int mode) {
        boolean group = (mode & 0020) != 0;
        boolean others = (mode & 0002) != 0;
        return group && others ? "its group and others" : group ? "its group" : "others";
    }

    /** The entry with the permissions and time of {@code source}, less group and other write. */
    private Entry entry(String name, Kind kind, Path source, String linkText) throws IOException {
        if (kind == Kind.LINK) {
            return new Entry(name, kind, source, linkText, null, null);
        }
        if (!posix) {
            FileTime modified = Files.getLastModifiedTime(source, LinkOption.NOFOLLOW_LINKS);
            return new Entry(name, kind, source, null, null, modified);
        }
        PosixFileAttributes attributes = Files.readAttributes(source, PosixFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS);
        Set<PosixFilePermission> permissions = EnumSet.noneOf(PosixFilePermission.class);
        permissions.addAll(attributes.permissions());
        permissions.remove(PosixFilePermission.GROUP_WRITE);
        permissions.remove(PosixFilePermission.OTHERS_WRITE);
        return new Entry(name, kind, source, null, permissions, attributes.lastModifiedTime());
    }
}
