package tuvra;

import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.Charset;

/**
 * What a run of the program came to, for a sweep of many runs on the PC ({@code tuvra-sweep}):
 * {@code Outcome.report("reached", true)}, {@code Outcome.report("time", 12.3)}. Each report is
 * one named value; a name reported twice keeps its last value. A report is printed nowhere: on the
 * PC it goes to the file that the variable {@code TUVRA_OUTCOME} names, and without it, as on the
 * robot, it does nothing. It never throws for a file that cannot be written.
 */
public final class Outcome {
    private static final Charset UTF8 = Charset.forName("UTF-8");

    private Outcome() {}

    /**
     * Reports a yes or no, such as whether the robot reached its goal.
     *
     * @param name what the value is
     * @param value the value
     */
    public static void report(String name, boolean value) {
        write(name, Boolean.toString(value));
    }

    /**
     * Reports a number; one that is not finite is reported as text.
     *
     * @param name what the value is
     * @param value the value
     */
    public static void report(String name, double value) {
        write(name, Double.isNaN(value) || Double.isInfinite(value)
                ? quoted(Double.toString(value)) : Double.toString(value));
    }

    /**
     * Reports a whole number.
     *
     * @param name what the value is
     * @param value the value
     */
    public static void report(String name, long value) {
        write(name, Long.toString(value));
    }

    /**
     * Reports a text.
     *
     * @param name what the value is
     * @param value the value; null is reported as JSON's null
     */
    public static void report(String name, String value) {
        write(name, value == null ? "null" : quoted(value));
    }

    private static synchronized void write(String name, String json) {
        if (name == null || name.isEmpty()) {
            throw new IllegalArgumentException("an outcome needs a name");
        }
        String path = System.getenv("TUVRA_OUTCOME");
        if (path == null || path.isEmpty()) {
            return;
        }
        // One line a report, appended whole: a run ended mid-way keeps what it reported.
        String line = "{\"name\":" + quoted(name) + ",\"value\":" + json + "}\n";
        try {
            OutputStream out = new FileOutputStream(path, true);
            try {
                out.write(line.getBytes(UTF8));
            } finally {
                out.close();
            }
        } catch (IOException e) {
            // A report must never end the robot's program.
        }
    }

    private static String quoted(String text) {
        StringBuilder b = new StringBuilder("\"");
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '"' || c == '\\') {
                b.append('\\').append(c);
            } else if (c < 0x20) {
                b.append(String.format("\\u%04x", (int) c));
            } else {
                b.append(c);
            }
        }
        return b.append('"').toString();
    }
}
