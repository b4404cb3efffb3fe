import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Loads the library as a program in a jar with the natives does: prints what the library
 * answers (or why it could not be loaded), then the file it is mapped from.
 */
public final class JarNatives {
    private JarNatives() {}

    public static void main(String[] args) throws Exception {
        try {
            System.out.println("enabled: " + tuvra.Diagnostics.enabled());
        } catch (UnsatisfiedLinkError e) {
            System.out.println("unsatisfied: " + e.getMessage());
        }
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"), Charset.forName("UTF-8"))) {
            if (line.contains("libjtuvra") && line.indexOf('/') >= 0) {
                System.out.println("mapped: " + line.substring(line.indexOf('/')));
                break;
            }
        }
    }
}
