package tuvra;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.RandomAccessFile;
import java.nio.channels.Channels;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.EnumSet;

/** Loads libjtuvra once per JVM. */
final class NativeLibrary {
    /** The system property naming the folder for the jar's library's copy. */
    static final String TMPDIR_PROPERTY = "tuvra.native.tmpdir";

    private static boolean loaded;

    private NativeLibrary() {}

    /**
     * Loads the library from the first place there is one, in the order the package's
     * documentation gives: {@code tuvra.library}, {@code java.library.path}, the jar.
     */
    static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty("tuvra.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else if (onLibraryPath() || !loadFromJar()) {
            System.loadLibrary("jtuvra");
        }
        loaded = true;
    }

    private static boolean onLibraryPath() {
        String name = System.mapLibraryName("jtuvra");
        for (String folder : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            if (!folder.isEmpty() && new File(folder, name).isFile()) {
                return true;
            }
        }
        return false;
    }

    /**
     * The jar's folder name for this machine: os.arch, except that a soft-float ARM JVM (Debian's
     * armel) is "armel", for os.arch calls both of ARM's float ABIs "arm".
     */
    static String machine() {
        String arch = System.getProperty("os.arch");
        return "arm".equals(arch) && softFloat() ? "armel" : arch;
    }

    /** Whether this ARM JVM passes floats in integer registers: its own ELF header says. */
    private static boolean softFloat() {
        String abi = System.getProperty("sun.arch.abi");
        if (abi != null && !abi.isEmpty()) {
            return !abi.endsWith("hf");
        }
        byte[] h = new byte[40];
        try {
            RandomAccessFile exe = new RandomAccessFile("/proc/self/exe", "r");
            try {
                exe.readFully(h);
            } finally {
                exe.close();
            }
        } catch (IOException e) {
            return false;
        }
        boolean elf32 = h[0] == 0x7f && h[1] == 'E' && h[2] == 'L' && h[3] == 'F' && h[4] == 1
                && h[5] == 1;
        int flags = (h[36] & 0xff) | (h[37] & 0xff) << 8 | (h[38] & 0xff) << 16
                | (h[39] & 0xff) << 24;
        return elf32 && (flags & 0x400) == 0;  // no EF_ARM_ABI_FLOAT_HARD
    }

    /** Loads the jar's library for this machine; false when the jar has none. */
    private static boolean loadFromJar() {
        String resource = "native/linux-" + machine() + "/" + System.mapLibraryName("jtuvra");
        InputStream in = NativeLibrary.class.getResourceAsStream(resource);
        if (in == null) {
            return false;
        }
        String parent = System.getProperty(TMPDIR_PROPERTY);
        if (parent == null || parent.isEmpty()) {
            parent = System.getProperty("java.io.tmpdir");
        }
        Path folder = null;
        Path copy = null;
        try {
            try {
                // The folder and the file are the owner's alone from the start: between the copy
                // and the load, no other user may replace the code this JVM is about to run.
                folder = createFolder(Paths.get(parent));
                copy = folder.resolve(System.mapLibraryName("jtuvra"));
                write(in, copy);
            } finally {
                in.close();
            }
            // Once loaded, the mapping needs no file: nothing is left behind, even after a kill.
            try {
                System.load(copy.toString());
            } catch (UnsatisfiedLinkError e) {
                throw withHint(e, folder);
            }
        } catch (IOException e) {
            UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot copy the jar's "
                    + resource + " to a folder in " + parent + ": " + e
                    + " (-D" + TMPDIR_PROPERTY + "=DIR names another folder)");
            error.initCause(e);
            throw error;
        } finally {
            delete(copy, folder);
        }
        return true;
    }

    /** A new folder in parent that only its owner may enter or write. */
    private static Path createFolder(Path parent) throws IOException {
        try {
            return Files.createTempDirectory(parent, "jtuvra",
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (UnsupportedOperationException e) {
            // A file system without POSIX permissions has its own rules for who may write.
            return Files.createTempDirectory(parent, "jtuvra");
        }
    }

    /** Writes in to file, which is new and readable by its owner only from its creation. */
    private static void write(InputStream in, Path file) throws IOException {
        EnumSet<StandardOpenOption> options =
                EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        FileAttribute<?> ownerOnly =
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"));
        OutputStream out;
        try {
            out = Channels.newOutputStream(Files.newByteChannel(file, options, ownerOnly));
        } catch (UnsupportedOperationException e) {
            out = Channels.newOutputStream(Files.newByteChannel(file, options));
        }
        try {
            byte[] buffer = new byte[8192];
            for (int n; (n = in.read(buffer)) > 0;) {
                out.write(buffer, 0, n);
            }
        } finally {
            out.close();
        }
    }

    /**
     * The loader's error, and what to set when the folder cannot hold code to run: a temporary
     * folder mounted {@code noexec} refuses the library's mapping.
     */
    private static UnsatisfiedLinkError withHint(UnsatisfiedLinkError e, Path folder) {
        String message = String.valueOf(e.getMessage());
        if (!message.contains("map segment") && !message.contains("Operation not permitted")) {
            return e;
        }
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message + " (the jar's library was"
                + " copied to " + folder.getParent() + ", which cannot hold code to run, as on a"
                + " file system mounted noexec: set -D" + TMPDIR_PROPERTY + "=DIR to a folder"
                + " that can, or install the jtuvra package)");
        error.initCause(e);
        return error;
    }

    /** Deletes the copy, then its folder; whatever cannot go now goes when the JVM ends. */
    private static void delete(Path copy, Path folder) {
        boolean copyGone = copy == null || copy.toFile().delete() || !copy.toFile().exists();
        boolean folderGone = folder == null || folder.toFile().delete();
        if (!folderGone) {
            folder.toFile().deleteOnExit();  // registered first, so it goes after the copy
        }
        if (!copyGone) {
            copy.toFile().deleteOnExit();
        }
    }
}
